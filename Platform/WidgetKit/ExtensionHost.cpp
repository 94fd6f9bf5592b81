/*
 * Answers JSON render requests, either line by line from a stream or one built from command-line
 * options. handle parses the text, answer reads it into a RenderRequest, and render gets the
 * presentations from the ActivitySource, draws them and writes the pictures. What cannot be served
 * travels back as the string side of OrRefusal and becomes a failure answer with one sentence.
 * NSExtensionMain picks the mode; the by-hand mode sends its request through the same handle, so
 * both obey the same checks.
 */
#include "Platform/WidgetKit/ExtensionHost.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/KeyedCoding.h"
#include "Platform/WidgetKit/Inspection.h"

namespace mox {

namespace json = boost::json;

namespace {

struct Presentation {
  // Serves as the word in a request, the file stem and the key in the answer: "compact" gives
  // compact.png under pictures.compact.
  const char* name;
  std::optional<IslandPresentation> island;  // none: the lock screen
};

// Also the drawing order when a request has no "presentations" key.
constexpr std::array<Presentation, 4> allPresentations{{
    {"lockScreen", std::nullopt},
    {"expanded", IslandPresentation::expanded},
    {"compact", IslandPresentation::compact},
    {"minimal", IslandPresentation::minimal},
}};

// One request as read, before anything is drawn.
struct RenderRequest {
  JSONValue attributes;
  JSONValue state;
  bool isStale = false;
  // When absent, no picture is drawn and the answer carries the tree alone.
  std::optional<String> output;
  RenderOptions options;
  std::vector<Presentation> presentations;
};

// Either what was asked for, or the sentence that says why it cannot be served.
template <class T>
using OrRefusal = std::variant<T, std::string>;

// What each key must hold, as the answer words it.
std::string_view expectedFor(std::string_view key) {
  // Keep these in step with the types readRequest decodes; a key not listed here gets the vague
  // last wording.
  if (key == "attributes" || key == "state") return "an object";
  if (key == "isStale" || key == "redacted") return "a boolean";
  if (key == "output") return "a string";
  if (key == "scale") return "a number";
  if (key == "presentations") return "an array of names";
  return "something else";
}

// The one sentence for a key the request did not hold as it must.
std::string refusal(const DecodingError& error) {
  const std::string key = "\"" + error.key + "\"";
  switch (error.kind) {
    case DecodingError::Kind::missing:
      return "Missing required key " + key + ".";
    case DecodingError::Kind::wrongType:
      return "Key " + key + " must be " + std::string(expectedFor(error.key)) + ", not " +
             error.found + ".";
    // No fixed sentence fits these, so the decoder's own reason is used. Listing them instead of a
    // default lets the compiler warn when a kind is added.
    case DecodingError::Kind::notKeyed:
    case DecodingError::Kind::badValue:
      break;
  }
  return "Key " + key + ": " + error.reason + ".";
}

// Keeps the order of first mention and drops repeats: "minimal", "compact", "minimal" gives
// minimal, then compact. One unknown entry refuses the whole list.
OrRefusal<std::vector<Presentation>> presentationsFrom(const JSONArray& list) {
  std::vector<Presentation> out;
  for (const JSONValue& entry : list) {
    // Null for an entry that is not a string; it then matches nothing and is refused like an
    // unknown name, so 3 is quoted back as 3.
    const boost::json::string* name = entry.if_string();
    const Presentation* found = nullptr;
    for (const Presentation& p : allPresentations) {
      if (name != nullptr && *name == p.name) found = &p;
    }
    if (found == nullptr) {
      return "Unknown presentation " + boost::json::serialize(entry) +
             "; expected \"lockScreen\", \"expanded\", \"compact\" or \"minimal\".";
    }
    bool duplicate = false;
    // Compares pointers, not text. That is enough because both sides are copied from
    // allPresentations and share its literals.
    for (const Presentation& p : out) duplicate = duplicate || p.name == found->name;
    if (!duplicate) out.push_back(*found);
  }
  return out;
}

// Reads the keys in the order the protocol lists them; the first fault is the answer.
// An optional key may be absent, but null is a value of the wrong type.
OrRefusal<RenderRequest> readRequest(const JSONObject& object) {
  KeyedDecoder in(object);
  RenderRequest request;
  request.attributes = in.decode<JSONObject>("attributes");
  request.state = in.decode<JSONObject>("state");
  request.isStale = in.decode<bool>("isStale");
  if (in.contains("output")) {
    request.output = in.decode<String>("output");
    // Checks on values run only while decoding has succeeded, so an earlier fault, reported at the
    // end, is not hidden by a later one.
    if (in.ok() && request.output->isEmpty()) return "Key \"output\" must name a folder.";
  }
  if (in.contains("redacted")) request.options.redacted = in.decode<bool>("redacted");
  if (in.contains("scale")) {
    request.options.scale = in.decode<double>("scale");
    // Both bounds are allowed. The negated form also refuses a NaN, for which each comparison is
    // false.
    if (in.ok() && !(request.options.scale >= 1 && request.options.scale <= 4)) {
      return "Key \"scale\" must be between 1 and 4.";
    }
  }
  if (in.contains("presentations")) {
    const JSONArray list = in.decode<JSONArray>("presentations");
    if (in.ok()) {
      auto presentations = presentationsFrom(list);
      if (auto* why = std::get_if<std::string>(&presentations)) return std::move(*why);
      request.presentations = std::get<std::vector<Presentation>>(std::move(presentations));
    }
  } else {
    // Only an absent key means all four; an empty array asks for no pictures.
    request.presentations.assign(allPresentations.begin(), allPresentations.end());
  }
  if (!in.ok()) return refusal(in.error());
  return request;
}

// Draws what was asked for: the pictures written (when there is a folder) and the tree.
OrRefusal<JSONObject> render(const RenderRequest& request, const ActivitySource& source,
                             Renderer& renderer) {
  // Runs before the folder is created, so an activity that cannot be read leaves nothing on disk.
  ActivityPresentationsOrError built = source(request.attributes, request.state, request.isStale);
  if (const std::string* why = std::get_if<std::string>(&built)) {
    return "The activity cannot be read: " + *why + ".";
  }
  const ActivityPresentations& activity = std::get<ActivityPresentations>(built);

  JSONObject pictures;
  if (request.output) {
    const std::filesystem::path folder(request.output->utf8());
    std::error_code folderError;
    // An existing folder is not an error, and missing parents are created too.
    std::filesystem::create_directories(folder, folderError);
    if (folderError) {
      return "Cannot create the folder " + folder.string() + ": " + folderError.message() + ".";
    }
    for (const Presentation& presentation : request.presentations) {
      Picture picture =
          presentation.island
              ? renderer.island(activity.dynamicIsland, *presentation.island, request.options)
              : renderer.lockScreen(activity.lockScreen, request.options);
      const std::filesystem::path path = folder / (std::string(presentation.name) + ".png");
      // The first failed write ends the request. Pictures written before it stay in the folder,
      // though the answer does not list them.
      if (auto writeError = picture.writePNG(path)) {
        return "Cannot write the picture: " + *writeError + ".";
      }
      pictures[presentation.name] = KeyedEncoder()
                                        .encode("path", path.string())
                                        .encode("width", picture.width())
                                        .encode("height", picture.height())
                                        .object();
    }
  }
  // Encodes "pictures" even when empty, so a success always holds both keys that answer moves out.
  return KeyedEncoder()
      .encode("pictures", std::move(pictures))
      .encode("tree", inspect(activity, request.options.strings))
      .object();
}

// A null id means the request could not be read far enough to find one, or gave none.
JSONObject failure(JSONValue id, std::string_view message) {
  return KeyedEncoder()
      .encode("id", std::move(id))
      .encode("ok", false)
      .encode("error", message)
      .object();
}

}  // namespace

WidgetExtensionServer::WidgetExtensionServer(ActivitySource source) : source_(std::move(source)) {}

std::string WidgetExtensionServer::handle(std::string_view line) {
  // Checked before parsing, so the cost of an oversized request stays bounded. Such a line gets an
  // answer without its id.
  if (line.size() > maximumRequestBytes) {
    return json::serialize(failure(
        nullptr, "The request is longer than " + std::to_string(maximumRequestBytes) + " bytes."));
  }
  std::error_code error;
  json::value request = json::parse(line, error);
  if (error) {
    return json::serialize(failure(nullptr, "Malformed JSON: " + error.message() + "."));
  }
  return json::serialize(answer(request));
}

json::value WidgetExtensionServer::answer(const json::value& request) {
  const json::object* object = request.if_object();
  if (object == nullptr) return failure(nullptr, "The request must be a JSON object.");
  // Taken before the other keys are read, so a refusal can carry it too. It may be any JSON value
  // and is echoed unchanged.
  const json::value* given = object->if_contains("id");
  json::value id = given != nullptr ? *given : json::value(nullptr);

  OrRefusal<RenderRequest> read = readRequest(*object);
  if (const std::string* why = std::get_if<std::string>(&read)) {
    return failure(std::move(id), *why);
  }
  try {
    OrRefusal<JSONObject> drawn = render(std::get<RenderRequest>(read), source_, renderer_);
    if (const std::string* why = std::get_if<std::string>(&drawn)) {
      return failure(std::move(id), *why);
    }
    JSONObject& result = std::get<JSONObject>(drawn);
    return KeyedEncoder()
        .encode("id", std::move(id))
        .encode("ok", true)
        .encode("pictures", std::move(result["pictures"]))
        .encode("tree", std::move(result["tree"]))
        .value();
  } catch (const std::exception& unexpected) {
    // Drawing and writing are not expected to throw; should they, the request fails
    // alone and serving goes on.
    return failure(std::move(id), std::string("The request failed: ") + unexpected.what() + ".");
  }
}

namespace {

// Reads up to the next line break. A line longer than `limit` is read to its end but
// only its first `limit` + 1 bytes are kept, so one endless line cannot take all memory.
// False at the end of input with nothing read.
bool readLine(std::streambuf& in, std::string& line, size_t limit) {
  line.clear();
  bool any = false;
  for (int c; (c = in.sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    // The break is not stored. An empty line still returns true, which sets it apart from the end
    // of input.
    if (c == '\n') return true;
    // Keeping one byte past the limit is what lets handle notice: with a limit of 10, a line of 25
    // bytes arrives as 11 and is refused instead of being parsed cut short.
    if (line.size() <= limit) line.push_back(static_cast<char>(c));
  }
  // A last line without a break still counts as a line.
  return any;
}

}  // namespace

void WidgetExtensionServer::serve(std::istream& in, std::ostream& out) {
  std::string line;
  while (in.rdbuf() != nullptr && readLine(*in.rdbuf(), line, maximumRequestBytes)) {
    // Blank lines get no answer, and neither does a lone carriage return left by a CRLF line end.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << handle(line) << '\n';
    // Flushed after each answer, because the other side may wait for it before sending its next
    // request.
    out.flush();
  }
}

namespace {

constexpr const char* usage =
    "usage: %s [--serve]\n"
    "       %s render --out DIR --attributes JSON --state JSON [--stale] [--redacted]\n"
    "                 [--scale N] [--tree]\n"
    "Without arguments, serves render requests (one JSON object a line) on standard\n"
    "input and answers each on standard output. `render` draws one activity into DIR.\n";

void printUsage(std::ostream& out, const char* program) {
  std::string text = usage;
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, program);
  out << text;
}

// Turns the options into the same JSON object a client would send. Returns 2 for a command line it
// cannot use, 1 when the server refuses the request and 0 on success.
int renderByHand(int argc, char** argv, WidgetExtensionServer& server) {
  json::object request;
  request["id"] = "render";
  request["isStale"] = false;
  bool printTree = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Advances i, so the loop does not read the value again as an option. Gives nothing when the
    // option is the last word.
    auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (flag == "--stale") {
      request["isStale"] = true;
    } else if (flag == "--redacted") {
      request["redacted"] = true;
    } else if (flag == "--tree") {
      printTree = true;
    } else if (flag == "--out" || flag == "--attributes" || flag == "--state" ||
               flag == "--scale") {
      const auto value = next();
      if (!value) {
        std::cerr << argv[0] << ": " << flag << " needs a value\n";
        return 2;
      }
      if (flag == "--out") {
        request["output"] = *value;
      } else if (flag == "--scale") {
        // atof gives 0 for text that is not a number, which the server then refuses as outside 1
        // to 4.
        request["scale"] = std::atof(std::string(*value).c_str());
      } else {
        std::error_code error;
        json::value parsed = json::parse(*value, error);
        if (error) {
          std::cerr << argv[0] << ": " << flag << " is not JSON: " << error.message() << "\n";
          return 2;
        }
        // Only the JSON syntax is checked here; a missing or wrongly typed record is left to the
        // server's refusal.
        request[flag == "--attributes" ? "attributes" : "state"] = std::move(parsed);
      }
    } else {
      std::cerr << argv[0] << ": unknown option " << flag << "\n";
      printUsage(std::cerr, argv[0]);
      return 2;
    }
  }
  // The server accepts a request without "output" and draws nothing, so this mode has to insist on
  // it here.
  if (!request.contains("output")) {
    std::cerr << argv[0] << ": render needs --out DIR\n";
    return 2;
  }
  // The server's own answer: it always holds "ok", and "error" or the results.
  const json::value answer = json::parse(server.handle(json::serialize(request)));
  KeyedDecoder in(answer);
  if (!in.decode<bool>("ok")) {
    std::cerr << argv[0] << ": " << in.decode<String>("error").utf8() << "\n";
    return 1;
  }
  // This mode sends no list of presentations, so all four are drawn and their paths printed, one a
  // line.
  for (const auto& [name, picture] : in.decode<JSONObject>("pictures")) {
    std::cout << KeyedDecoder(picture).decode<String>("path").utf8() << "\n";
  }
  if (printTree) std::cout << json::serialize(in.decode<JSONObject>("tree")) << "\n";
  return 0;
}

}  // namespace

int NSExtensionMain(int argc, char** argv, ActivitySource source) {
  WidgetExtensionServer server(std::move(source));
  const std::string_view command = argc > 1 ? argv[1] : "--serve";
  if (command == "--serve") {
    // Must come before any input or output on the standard streams. Afterwards, C stdio output
    // mixed into standard output could land in the middle of an answer.
    std::ios::sync_with_stdio(false);
    server.serve(std::cin, std::cout);
    return 0;
  }
  if (command == "render") return renderByHand(argc, argv, server);
  if (command == "--help" || command == "-h") {
    printUsage(std::cout, argv[0]);
    return 0;
  }
  // Goes to standard error, which keeps standard output free for answers.
  std::cerr << argv[0] << ": unknown command " << command << "\n";
  printUsage(std::cerr, argv[0]);
  return 2;
}

}  // namespace mox
