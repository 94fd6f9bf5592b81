#pragma once
// The bridge's wire format, shared by every transport (web view, standard input).
//
// A call:   {"id": "7", "plugin": "MoxRoomDiscovery", "method": "discover", "options": {...}}
//           "id" is a string or an integer, "options" an object (absent or null: empty).
// An answer: {"id": "7", "ok": true, "data": {...}}   resolved ("data" absent: no data)
//            {"id": "7", "ok": false, "error": "Discovery is already running."}
// A message that cannot be read gets an error answer carrying its id when it has a usable
// one, and null otherwise.
// An event: {"event": "changed", "plugin": "MoxShare", "data": {...}}   a plug-in's event
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Shell/PluginCall.h"

namespace mox {

// A call's JSON carries at most this many bytes; a longer one is refused unread.
inline constexpr size_t kMaxBridgeMessageBytes = size_t{1} << 20;
// A forwarded console line keeps at most this many bytes of the page's text.
inline constexpr size_t kMaxConsoleLineBytes = 4096;
// A page-supplied name quoted in a rejection keeps at most this many bytes.
inline constexpr size_t kMaxQuotedNameBytes = 40;

struct BridgeRequest {
  boost::json::value id;  // as the caller sent it: string or integer
  std::string plugin;
  std::string method;
  JSObject options;
};

struct BridgeMessageError {
  boost::json::value id;  // null when the message carried no usable id
  std::string message;
};

// Reads one call. Never throws.
std::variant<BridgeRequest, BridgeMessageError> parseBridgeRequest(std::string_view text);

// The text form of an id, as a plug-in call carries it.
std::string callIdText(const boost::json::value& id);

// Encodes one answer. Never throws. An answer whose data cannot travel as valid UTF-8 JSON
// becomes a rejection that says so, so the page never receives a corrupted result.
std::string encodeAnswer(const boost::json::value& id, const CallAnswer& answer,
                         std::string_view what);
// A rejection carries its sentence and, beside it, a stable code for the page to branch
// on (rejectionCode: "error" for a sentence it does not know).
std::string encodeRejection(const boost::json::value& id, std::string_view message);
std::string_view rejectionCode(std::string_view message);
// The rejection of a message longer than kMaxBridgeMessageBytes.
std::string encodeOversizeRejection(size_t bytes);

// A page-supplied name as a rejection quotes it: at most kMaxQuotedNameBytes, cut at a
// character boundary and marked with "…" when cut.
std::string quotedName(std::string_view name);

// Page text made safe for a terminal, on one line: control characters (C0, DEL, C1) and
// the backslash become escapes (\n, \t, \x1b, \u{9b}, \\), invalid UTF-8 becomes
// U+FFFD, and text beyond `maxBytes` is cut at a character boundary and counted.
std::string escapeConsoleText(std::string_view text, size_t maxBytes = kMaxConsoleLineBytes);

// Encodes one plug-in event, or nothing when its names or data are not valid UTF-8 (the
// event is then dropped: the page must never receive corrupted text). Never throws.
std::optional<std::string> encodePluginEvent(std::string_view plugin, std::string_view event,
                                             const JSObject& data);

}  // namespace mox
