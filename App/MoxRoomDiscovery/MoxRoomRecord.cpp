/*
 * Gives the page its copy of a room, both strings as UTF-8.
 */
#include "App/MoxRoomDiscovery/MoxRoomRecord.h"

namespace mox {

JSObject MoxRoomRecord::toJSObject() const {
  JSObject object;
  object["url"] = url_.utf8();
  object["name"] = name_.utf8();
  return object;
}

}  // namespace mox
