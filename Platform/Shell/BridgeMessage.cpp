/*
 * Turns a page's JSON message into a request or an error, and turns answers, rejections and
 * plug-in events back into JSON text. Parsing yields an error that keeps the call's id as soon as
 * one is known, so the caller can address the rejection. Rejections are all built by
 * encodeRejection, which adds a code derived from the sentence itself. No state is kept between
 * calls, so the bridge can parse on its own thread and encode on whichever thread answers.
 */
#include "Platform/Shell/BridgeMessage.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

namespace mox {

namespace {

// Validation alone: the answer is not copied.
bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works with int32_t offsets, so a longer text counts as invalid rather than having its
  // length cut.
  if (text.size() > INT32_MAX) {
    return false;
  }
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // ASCII bytes skip the decoder; for the others U8_NEXT moves `i` past the sequence and makes
    // `c` negative when it is ill-formed.
    if (bytes[i] < 0x80U) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

// Numbers the parser stores as double are refused: 7 is usable, 7.0 is not, nor is an integer too
// large for 64 bits.
bool isUsableId(const boost::json::value& id) {
  return id.is_string() || id.is_int64() || id.is_uint64();
}

BridgeMessageError malformed(boost::json::value id, std::string why) {
  return BridgeMessageError{std::move(id), "Malformed bridge message: " + std::move(why)};
}

}  // namespace

// The id is checked before the other fields: errors found up to that point carry a null id, later
// ones the caller's own. Unknown members are ignored.
std::variant<BridgeRequest, BridgeMessageError> parseBridgeRequest(std::string_view text) {
  boost::system::error_code ec;
  // The default parser refuses invalid UTF-8, so every string that reaches a plug-in is
  // valid text.
  boost::json::value parsed = boost::json::parse(text, ec);
  if (ec) {
    return malformed(nullptr, "not JSON (" + ec.message() + ").");
  }
  auto* object = parsed.if_object();
  if (object == nullptr) {
    return malformed(nullptr, "not a JSON object.");
  }
  boost::json::value id = nullptr;
  if (const auto* found = object->if_contains("id"); found != nullptr && isUsableId(*found)) {
    id = *found;
  } else {
    return malformed(nullptr, "\"id\" must be a string or an integer.");
  }
  const auto* plugin = object->if_contains("plugin");
  if (plugin == nullptr || !plugin->is_string()) {
    return malformed(std::move(id), "\"plugin\" must be a string.");
  }
  const auto* method = object->if_contains("method");
  if (method == nullptr || !method->is_string()) {
    return malformed(std::move(id), "\"method\" must be a string.");
  }
  JSObject options;
  // Absent and null options both give the plug-in an empty object; an array or a string is
  // refused.
  if (auto* found = object->if_contains("options"); found != nullptr && !found->is_null()) {
    if (!found->is_object()) {
      return malformed(std::move(id), "\"options\" must be an object.");
    }
    options = std::move(found->get_object());
  }
  return BridgeRequest{std::move(id), std::string(plugin->get_string()),
                       std::string(method->get_string()), std::move(options)};
}

// Cuts a long name at a character boundary. If the limit falls on the second byte of a three-byte
// character, `end` steps back one byte and the whole character is left out. The ellipsis comes on
// top of the limit.
std::string quotedName(std::string_view name) {
  if (name.size() <= kMaxQuotedNameBytes) {
    return std::string(name);
  }
  size_t end = kMaxQuotedNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) {
    --end;  // not inside a character
  }
  return std::string(name.substr(0, end)) + "\u2026";
}

// Text is escaped one character at a time and each piece is added whole or not at all, so neither
// an escape nor a character is split. `maxBytes` bounds the escaped text, not the closing note:
// with a limit of 5, "ab", a newline and "cd" give `ab\nc` and a note of 1 more byte.
std::string escapeConsoleText(std::string_view text, size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 16);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    std::string piece;
    // Must stay ahead of the range tests: the negative `c` of an ill-formed sequence would also
    // pass `c < 0x20`.
    if (c < 0) {
      piece = "\uFFFD";
    } else if (c == '\\') {
      piece = "\\\\";
    } else if (c == '\n') {
      piece = "\\n";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      piece = escaped;
    } else if (c >= 0x80 && c <= 0x9F) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u{%02x}", static_cast<unsigned>(c));
      piece = escaped;
    } else {
      piece.assign(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    // The note counts source bytes from the first character left out, not escaped ones.
    if (out.size() + piece.size() > maxBytes) {
      out += " \u2026 (" + std::to_string(text.size() - static_cast<size_t>(start)) +
             " more bytes)";
      return out;
    }
    out += piece;
  }
  return out;
}

// A string id comes back without quotes, an integer as its digits.
std::string callIdText(const boost::json::value& id) {
  if (const auto* text = id.if_string()) {
    return std::string(*text);
  }
  return boost::json::serialize(id);
}

// Matching is by exact wording, so rewording a sentence where it is raised without changing it
// here turns its code into the general "error".
std::string_view rejectionCode(std::string_view message) {
  // The sentences stay what callers already read; the code beside them is what a page
  // branches on. Whole sentences, then the beginnings and endings of those that name
  // something.
  struct Known {
    std::string_view text;
    std::string_view code;
  };
  static constexpr std::array kSentences = {
      Known{"Share canceled.", "canceled"},
      Known{"A share window is already open.", "busy"},
      Known{"At most 64 notifications can be pending.", "limit-reached"},
      Known{"Notifications are switched off for this app.", "not-allowed"},
      Known{"Sharing needs a display.", "unavailable"},
      Known{"The in-app browser needs a display.", "unavailable"},
      Known{"Plug-ins answer only pages of the app's own origin.", "foreign-origin"},
      Known{"The plug-in bridge is gone.", "shell-error"},
      Known{"Invalid room address.", "invalid-address"},
      Known{"Discovery is already running.", "busy"},
  };
  static constexpr std::array kBeginnings = {
      Known{"The call is too large: ", "call-too-large"},
      Known{"No plug-in named ", "unknown-plugin"},
  };
  for (const Known& known : kSentences) {
    if (message == known.text) {
      return known.code;
    }
  }
  for (const Known& known : kBeginnings) {
    if (message.starts_with(known.text)) {
      return known.code;
    }
  }
  // The plug-in's name stands between the two fixed parts, so a beginning alone cannot identify
  // this sentence.
  if (message.starts_with("The plug-in \"") &&
      message.find("\" has no method \"") != message.npos) {
    return "unknown-method";
  }
  if (message.ends_with(" ended without an answer.")) {
    return "no-answer";
  }
  if (message.starts_with("Notification ") && message.find(" has a time that ") != message.npos) {
    return "invalid-time";
  }
  return "error";
}

// The id goes back in the type it came in, string or integer, and is null when none could be read.
std::string encodeRejection(const boost::json::value& id, std::string_view message) {
  boost::json::object answer;
  answer["id"] = id;
  answer["ok"] = false;
  // Rejection texts come from mox::String or from the bridge itself: valid UTF-8.
  answer["error"] = message;
  answer["code"] = rejectionCode(message);
  return boost::json::serialize(answer);
}

// The message was never parsed, so its id is unknown and null is sent.
std::string encodeOversizeRejection(size_t bytes) {
  return encodeRejection(nullptr, "The call is too large: " + std::to_string(bytes) +
                                      " bytes; a call carries at most " +
                                      std::to_string(kMaxBridgeMessageBytes) + " bytes of JSON.");
}

// `what` names the call only in the replacement rejections. A rejection's message is checked
// before encoding because encodeRejection does no check of its own.
std::string encodeAnswer(const boost::json::value& id, const CallAnswer& answer,
                         std::string_view what) {
  if (!answer.resolved) {
    if (!isValidUTF8(answer.message)) {
      return encodeRejection(
          id, std::string(what) + " rejected with a message that is not valid UTF-8.");
    }
    return encodeRejection(id, answer.message);
  }
  boost::json::object encoded;
  encoded["id"] = id;
  encoded["ok"] = true;
  // A call resolved without data has no "data" member at all, rather than a null one.
  if (answer.data) {
    encoded["data"] = *answer.data;
  }
  std::string text = boost::json::serialize(encoded);
  // A plug-in may put arbitrary bytes into a result string; the serializer copies them as
  // they are. Check the whole answer once here rather than every value on the way in.
  if (!isValidUTF8(text)) {
    return encodeRejection(id, std::string(what) + " resolved with text that is not valid UTF-8.");
  }
  return text;
}

// Gives nothing when a name or the data holds invalid UTF-8: an event has no call to reject, so
// the caller must handle the missing text.
std::optional<std::string> encodePluginEvent(std::string_view plugin, std::string_view event,
                                             const JSObject& data) {
  boost::json::object encoded;
  encoded["event"] = event;
  encoded["plugin"] = plugin;
  encoded["data"] = data;
  std::string text = boost::json::serialize(encoded);
  if (!isValidUTF8(text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace mox
