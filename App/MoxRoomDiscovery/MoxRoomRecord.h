#pragma once
// One room found on the local network, as the web application receives it.
#include "Platform/Foundation/String.h"
#include "Platform/Shell/PluginCall.h"

namespace mox {

// An immutable value: the room's address (always a valid room address) and the name of
// the service that carried it (at most 100 user-perceived characters).
class MoxRoomRecord {
 public:
  MoxRoomRecord(String url, String name) : url_(std::move(url)), name_(std::move(name)) {}

  const String& url() const { return url_; }
  const String& name() const { return name_; }

  // {"url": ..., "name": ...}: the page sees exactly these two keys.
  JSObject toJSObject() const;

 private:
  String url_;
  String name_;
};

}  // namespace mox
