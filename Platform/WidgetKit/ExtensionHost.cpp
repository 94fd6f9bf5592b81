#include "Platform/WidgetKit/ExtensionHost.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>

#include "Platform/WidgetKit/Inspection.h"

namespace mox {

namespace json = boost::json;

namespace {

// A request that cannot be served; `what` is the sentence sent back.
struct BadRequest {
  std::string what;
};

struct Presentation {
  const char* name;
  std::optional<IslandPresentation> island;  // none: the lock screen
};

constexpr std::array<Presentation, 4> allPresentations{{
    {"lockScreen", std::nullopt},
    {"expanded", IslandPresentation::expanded},
    {"compact", IslandPresentation::compact},
    {"minimal", IslandPresentation::minimal},
}};

const char* typeName(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "something else";
}

const json::value* member(const json::object& request, std::string_view key, bool required,
                          json::kind kind, const char* expected) {
  const json::value* value = request.if_contains(key);
  if (value == nullptr) {
    if (required) throw BadRequest{"Missing required key \"" + std::string(key) + "\"."};
    return nullptr;
  }
  const bool numeric = kind == json::kind::double_ &&
                       (value->is_int64() || value->is_uint64() || value->is_double());
  if (value->kind() != kind && !numeric) {
    throw BadRequest{"Key \"" + std::string(key) + "\" must be " + expected + ", not " +
                     typeName(*value) + "."};
  }
  return value;
}

std::vector<Presentation> requestedPresentations(const json::object& request) {
  const json::value* list =
      member(request, "presentations", false, json::kind::array, "an array of names");
  if (list == nullptr) return {allPresentations.begin(), allPresentations.end()};
  std::vector<Presentation> out;
  for (const json::value& entry : list->get_array()) {
    const json::string* name = entry.if_string();
    const Presentation* found = nullptr;
    for (const Presentation& p : allPresentations) {
      if (name != nullptr && *name == p.name) found = &p;
    }
    if (found == nullptr) {
      throw BadRequest{"Unknown presentation " + json::serialize(entry) +
                       "; expected \"lockScreen\", \"expanded\", \"compact\" or \"minimal\"."};
    }
    bool duplicate = false;
    for (const Presentation& p : out) duplicate = duplicate || p.name == found->name;
    if (!duplicate) out.push_back(*found);
  }
  return out;
}

json::object failure(json::value id, std::string message) {
  json::object out;
  out["id"] = std::move(id);
  out["ok"] = false;
  out["error"] = std::move(message);
  return out;
}

}  // namespace

WidgetExtensionServer::WidgetExtensionServer(ActivitySource source) : source_(std::move(source)) {}

std::string WidgetExtensionServer::handle(std::string_view line) {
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
  json::value id = object->contains("id") ? object->at("id") : json::value(nullptr);
  try {
    const json::value& attributes =
        *member(*object, "attributes", true, json::kind::object, "an object");
    const json::value& state = *member(*object, "state", true, json::kind::object, "an object");
    const bool isStale =
        member(*object, "isStale", true, json::kind::bool_, "a boolean")->get_bool();
    const json::value* output = member(*object, "output", false, json::kind::string, "a string");
    if (output != nullptr && output->get_string().empty()) {
      throw BadRequest{"Key \"output\" must name a folder."};
    }
    RenderOptions options;
    if (const auto* redacted = member(*object, "redacted", false, json::kind::bool_, "a boolean")) {
      options.redacted = redacted->get_bool();
    }
    if (const auto* scale = member(*object, "scale", false, json::kind::double_, "a number")) {
      options.scale = scale->to_number<double>();
      if (!(options.scale >= 1 && options.scale <= 4)) {
        throw BadRequest{"Key \"scale\" must be between 1 and 4."};
      }
    }
    const std::vector<Presentation> presentations = requestedPresentations(*object);

    ActivityPresentationsOrError built = source_(attributes, state, isStale);
    if (const std::string* why = std::get_if<std::string>(&built)) {
      throw BadRequest{"The activity cannot be read: " + *why + "."};
    }
    const ActivityPresentations& activity = std::get<ActivityPresentations>(built);

    json::object pictures;
    if (output != nullptr) {
      const std::filesystem::path folder(std::string(output->get_string()));
      std::error_code folderError;
      std::filesystem::create_directories(folder, folderError);
      if (folderError) {
        throw BadRequest{"Cannot create the folder " + folder.string() + ": " +
                         folderError.message() + "."};
      }
      for (const Presentation& presentation : presentations) {
        Picture picture = presentation.island ? renderer_.island(activity.dynamicIsland,
                                                                 *presentation.island, options)
                                              : renderer_.lockScreen(activity.lockScreen, options);
        const std::filesystem::path path = folder / (std::string(presentation.name) + ".png");
        if (auto writeError = picture.writePNG(path)) {
          throw BadRequest{"Cannot write the picture: " + *writeError + "."};
        }
        json::object entry;
        entry["path"] = path.string();
        entry["width"] = picture.width();
        entry["height"] = picture.height();
        pictures[presentation.name] = std::move(entry);
      }
    }
    json::object out;
    out["id"] = std::move(id);
    out["ok"] = true;
    out["pictures"] = std::move(pictures);
    out["tree"] = inspect(activity, options.strings);
    return out;
  } catch (const BadRequest& bad) {
    return failure(std::move(id), bad.what);
  } catch (const std::exception& unexpected) {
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
    if (c == '\n') return true;
    if (line.size() <= limit) line.push_back(static_cast<char>(c));
  }
  return any;
}

}  // namespace

void WidgetExtensionServer::serve(std::istream& in, std::ostream& out) {
  std::string line;
  while (in.rdbuf() != nullptr && readLine(*in.rdbuf(), line, maximumRequestBytes)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << handle(line) << '\n';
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

int renderByHand(int argc, char** argv, WidgetExtensionServer& server) {
  json::object request;
  request["id"] = "render";
  request["isStale"] = false;
  bool printTree = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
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
        request["scale"] = std::atof(std::string(*value).c_str());
      } else {
        std::error_code error;
        json::value parsed = json::parse(*value, error);
        if (error) {
          std::cerr << argv[0] << ": " << flag << " is not JSON: " << error.message() << "\n";
          return 2;
        }
        request[flag == "--attributes" ? "attributes" : "state"] = std::move(parsed);
      }
    } else {
      std::cerr << argv[0] << ": unknown option " << flag << "\n";
      printUsage(std::cerr, argv[0]);
      return 2;
    }
  }
  if (!request.contains("output")) {
    std::cerr << argv[0] << ": render needs --out DIR\n";
    return 2;
  }
  const json::value answer = json::parse(server.handle(json::serialize(request)));
  if (!answer.at("ok").as_bool()) {
    std::cerr << argv[0] << ": " << answer.at("error").as_string().c_str() << "\n";
    return 1;
  }
  for (const auto& [name, picture] : answer.at("pictures").as_object()) {
    std::cout << picture.at("path").as_string().c_str() << "\n";
  }
  if (printTree) std::cout << json::serialize(answer.at("tree")) << "\n";
  return 0;
}

}  // namespace

int NSExtensionMain(int argc, char** argv, ActivitySource source) {
  WidgetExtensionServer server(std::move(source));
  const std::string_view command = argc > 1 ? argv[1] : "--serve";
  if (command == "--serve") {
    std::ios::sync_with_stdio(false);
    server.serve(std::cin, std::cout);
    return 0;
  }
  if (command == "render") return renderByHand(argc, argv, server);
  if (command == "--help" || command == "-h") {
    printUsage(std::cout, argv[0]);
    return 0;
  }
  std::cerr << argv[0] << ": unknown command " << command << "\n";
  printUsage(std::cerr, argv[0]);
  return 2;
}

}  // namespace mox
