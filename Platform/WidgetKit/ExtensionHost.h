#pragma once
// The widget extension's side of the conversation with the system. The system starts
// the extension program once and keeps it running; each time an activity must be
// drawn it writes one request line on the program's standard input, and the program
// answers with exactly one line on standard output, in order. Both are JSON objects
// (UTF-8, no line breaks inside). Nothing else is written to standard output.
//
// Request:
//   {"id": any JSON value, echoed in the answer (optional),
//    "attributes": {...}    the attributes record in its keyed coding (required),
//    "state": {...}         the content state in its keyed coding (required),
//    "isStale": false       the system's stale flag (required),
//    "output": "/dir"       folder for the PNG files, created if missing (optional: without
//                           it only the tree is answered),
//    "presentations": ["lockScreen", "expanded", "compact", "minimal"]
//                           which pictures to draw (optional, default all four),
//    "redacted": false      draw privacy-sensitive content as placeholders (optional),
//    "scale": 2}            pixels per point, 1 to 4 (optional, default 2)
//
// Answer on success:
//   {"id": ..., "ok": true,
//    "pictures": {"lockScreen": {"path": "/dir/lockScreen.png", "width": 728,
//                                "height": 330}, ...},
//    "tree": {"lockScreen": <view>, "dynamicIsland": <island>}}
// Answer on failure (malformed JSON, a missing or mistyped key, a record that does not
// decode, a folder that cannot be written):
//   {"id": ... or null, "ok": false, "error": "One sentence saying what was wrong."}
// A failed request changes nothing else: the program keeps serving the next line. It
// ends when standard input ends.
//
// Each picture is written to a new temporary file, synced and renamed into place, so a
// file at an answered path is always complete (Platform/Foundation/AtomicFile.h).
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "Platform/Foundation/KeyedCoding.h"
#include "Platform/WidgetKit/ActivityConfiguration.h"
#include "Platform/WidgetKit/Renderer.h"

namespace mox {

// Builds the presentations of one rendering from the records' keyed coding.
using ActivitySource = std::function<ActivityPresentationsOrError(
    const JSONValue& attributes, const JSONValue& state, bool isStale)>;

class WidgetExtensionServer {
 public:
  // Requests longer than this are refused (and skipped) rather than parsed.
  static constexpr size_t maximumRequestBytes = 1 << 20;

  explicit WidgetExtensionServer(ActivitySource source);

  // One request line in, one answer line out (without the line break).
  std::string handle(std::string_view line);
  // Answers every line of `in` on `out`, flushing after each, until `in` ends. Blank
  // lines are skipped.
  void serve(std::istream& in, std::ostream& out);

 private:
  JSONValue answer(const JSONValue& request);

  ActivitySource source_;
  Renderer renderer_;
};

// The extension process's entry. With no arguments (or --serve) it serves the protocol
// above on standard input and output; `render` draws one activity by hand:
//   <program> render --out DIR --attributes '{"room":"Booth 3"}'
//             --state '{"title":"...","artist":"","singer":"","paused":false}'
//             [--stale] [--redacted] [--scale N] [--tree]
// Returns the process exit status.
int NSExtensionMain(int argc, char** argv, ActivitySource source);

// Widget<W>::main() runs a widget type as the extension: W is default-constructible and
// its body() is an ActivityConfiguration.
template <class W>
struct Widget {
  static int main(int argc, char** argv) { return NSExtensionMain(argc, argv, source()); }

  // What the extension host draws from: a fresh widget's configuration.
  static ActivitySource source() {
    const W widget;
    return [configuration = widget.body()](const JSONValue& attributes, const JSONValue& state,
                                           bool isStale) {
      return configuration.presentations(attributes, state, isStale);
    };
  }
};

}  // namespace mox
