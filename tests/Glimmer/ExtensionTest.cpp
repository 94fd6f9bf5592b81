// The extension protocol: one JSON request a line in, one answer a line out, the
// process serving on after bad input; and the command line that renders by hand.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Glimmer/MoxGlimmer.h"
#include "Platform/WidgetKit/ExtensionHost.h"

extern char** environ;

namespace mox {
namespace {

namespace json = boost::json;

const char* const goodRequest =
    R"({"id":7,"attributes":{"room":"Booth 3"},)"
    R"("state":{"title":"Dancing Queen","artist":"ABBA","singer":"Maja","paused":false,"progress":37},)"
    R"("isStale":false})";

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "glimmer-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

json::object withOutput(const std::filesystem::path& folder) {
  json::object request = json::parse(goodRequest).as_object();
  request["output"] = folder.string();
  return request;
}

TEST(Extension, RendersEveryPresentationIntoTheFolder) {
  ScratchFolder scratch;
  WidgetExtensionServer server(MoxGlimmer::source());
  const std::filesystem::path folder = scratch.path() / "new" / "nested";
  const json::value answer = json::parse(server.handle(json::serialize(withOutput(folder))));
  ASSERT_TRUE(answer.at("ok").as_bool()) << json::serialize(answer);
  EXPECT_EQ(answer.at("id"), 7);
  const auto& pictures = answer.at("pictures").as_object();
  ASSERT_EQ(pictures.size(), 4u);
  for (const char* name : {"lockScreen", "expanded", "compact", "minimal"}) {
    SCOPED_TRACE(name);
    const auto& picture = pictures.at(name);
    const std::filesystem::path path(std::string(picture.at("path").as_string()));
    EXPECT_EQ(path, folder / (std::string(name) + ".png"));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    EXPECT_GT(picture.at("width").as_int64(), 0);
  }
  EXPECT_EQ(pictures.at("compact").at("width"), 500);  // 250 points at scale 2
  // Only complete files are left behind.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().extension(), ".png");
    ++files;
  }
  EXPECT_EQ(files, 4u);
  const auto& tree = answer.at("tree");
  EXPECT_EQ(tree.at("lockScreen").at("element"), "VStack");
  EXPECT_EQ(tree.at("dynamicIsland").at("compactTrailing").at("systemName"), "music.note");
}

TEST(Extension, OptionsChooseWhatIsDrawn) {
  ScratchFolder scratch;
  WidgetExtensionServer server(MoxGlimmer::source());
  json::object request = withOutput(scratch.path());
  request["presentations"] = json::array{"minimal", "minimal", "compact"};
  request["scale"] = 3;
  request["isStale"] = true;
  json::value answer = json::parse(server.handle(json::serialize(request)));
  ASSERT_TRUE(answer.at("ok").as_bool()) << json::serialize(answer);
  const auto& pictures = answer.at("pictures").as_object();
  EXPECT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures.at("minimal").at("width"), 111);
  EXPECT_EQ(answer.at("tree").at("dynamicIsland").at("compactTrailing").at("systemName"), "clock");

  // Without a folder only the tree comes back.
  answer = json::parse(server.handle(goodRequest));
  ASSERT_TRUE(answer.at("ok").as_bool());
  EXPECT_TRUE(answer.at("pictures").as_object().empty());
  EXPECT_TRUE(answer.at("tree").is_object());
}

TEST(Extension, BadRequestsGetAClearErrorAndServingGoesOn) {
  struct Row {
    const char* why;
    std::string request;
    const char* error;  // part of the expected message
  };
  auto edited = [](auto edit) {
    json::object request = json::parse(goodRequest).as_object();
    edit(request);
    return json::serialize(request);
  };
  const Row rows[] = {
      {"not JSON", "{\"id\":1,", "Malformed JSON"},
      {"not an object", "[1,2]", "must be a JSON object"},
      {"no attributes", edited([](auto& r) { r.erase("attributes"); }),
       "Missing required key \"attributes\""},
      {"attributes not an object", edited([](auto& r) { r["attributes"] = "Booth"; }),
       "\"attributes\" must be an object, not a string"},
      {"no state", edited([](auto& r) { r.erase("state"); }), "Missing required key \"state\""},
      {"no stale flag", edited([](auto& r) { r.erase("isStale"); }),
       "Missing required key \"isStale\""},
      {"stale flag a number", edited([](auto& r) { r["isStale"] = 0; }),
       "\"isStale\" must be a boolean, not a number"},
      {"room missing", edited([](auto& r) { r["attributes"] = json::object{}; }),
       "attributes: \"room\": missing"},
      {"title missing", edited([](auto& r) { r["state"].as_object().erase("title"); }),
       "state: \"title\": missing"},
      {"paused a string", edited([](auto& r) { r["state"].as_object()["paused"] = "no"; }),
       "state: \"paused\": wrong type"},
      {"progress a string", edited([](auto& r) { r["state"].as_object()["progress"] = "37"; }),
       "state: \"progress\": wrong type"},
      {"unknown presentation", edited([](auto& r) {
         r["presentations"] = json::array{"lockScreen", "banner"};
       }),
       "Unknown presentation \"banner\""},
      {"scale too large", edited([](auto& r) { r["scale"] = 40; }), "between 1 and 4"},
      {"empty folder name", edited([](auto& r) { r["output"] = ""; }), "must name a folder"},
      {"folder under a file", edited([](auto& r) { r["output"] = "/dev/null/pictures"; }),
       "Cannot create the folder"},
  };
  WidgetExtensionServer server(MoxGlimmer::source());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const json::value answer = json::parse(server.handle(row.request));
    EXPECT_EQ(answer.at("ok"), false);
    const std::string error(answer.at("error").as_string());
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
    EXPECT_EQ(error.back(), '.') << "one sentence";
    if (row.request.front() == '{' && row.request.back() == '}') {
      EXPECT_EQ(answer.at("id"), 7) << "the id comes back whenever it could be read";
    }
    // The next request is served as if nothing happened.
    EXPECT_EQ(json::parse(server.handle(goodRequest)).at("ok"), true);
  }
  const std::string huge(WidgetExtensionServer::maximumRequestBytes + 1, ' ');
  EXPECT_EQ(json::parse(server.handle(huge)).at("ok"), false);
}

TEST(Extension, ServeSkipsAnOverlongLineAndGoesOn) {
  WidgetExtensionServer server(MoxGlimmer::source());
  std::stringstream in;
  in << std::string(WidgetExtensionServer::maximumRequestBytes * 2, 'x') << "\n"
     << goodRequest;  // the last line needs no line break
  std::stringstream out;
  server.serve(in, out);
  std::string first, second, third;
  std::getline(out, first);
  std::getline(out, second);
  EXPECT_FALSE(std::getline(out, third));
  EXPECT_NE(first.find("longer than"), std::string::npos) << first;
  EXPECT_EQ(json::parse(second).at("ok"), true);
}

// Runs the Glimmer program with pipes on its standard input and output.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), GLIMMER_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, GLIMMER_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
  }
  ~Program() {
    closeInput();
    if (output_ != nullptr) fclose(output_);
    if (pid_ > 0) wait();
  }

  void send(const std::string& line) {
    fputs((line + "\n").c_str(), input_);
    fflush(input_);
  }
  std::string receive() {
    std::string line;
    for (int c; (c = fgetc(output_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  std::string receiveAll() {
    std::string all;
    for (int c; (c = fgetc(output_)) != EOF;) all += static_cast<char>(c);
    return all;
  }
  void closeInput() {
    if (input_ != nullptr) fclose(input_);
    input_ = nullptr;
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

TEST(ExtensionProcess, ServesLineByLineUntilInputEnds) {
  ScratchFolder scratch;
  Program glimmer({});
  // Each answer arrives before the next request is sent: the process stays alive.
  glimmer.send("this is not json");
  EXPECT_EQ(json::parse(glimmer.receive()).at("ok"), false);
  glimmer.send("");  // blank lines are skipped
  glimmer.send(json::serialize(withOutput(scratch.path())));
  const json::value answer = json::parse(glimmer.receive());
  EXPECT_EQ(answer.at("ok"), true) << json::serialize(answer);
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "lockScreen.png"));
  glimmer.send(R"({"id":"x","attributes":{"room":1},"state":{},"isStale":false})");
  const json::value bad = json::parse(glimmer.receive());
  EXPECT_EQ(bad.at("ok"), false);
  EXPECT_EQ(bad.at("id"), "x");
  glimmer.send(goodRequest);
  EXPECT_EQ(json::parse(glimmer.receive()).at("ok"), true);
  glimmer.closeInput();
  EXPECT_EQ(glimmer.receiveAll(), "");
  EXPECT_EQ(glimmer.wait(), 0);
}

TEST(ExtensionProcess, RendersOneActivityByHand) {
  ScratchFolder scratch;
  const std::string state = R"({"title":"Hi","artist":"","singer":"","paused":true})";
  {
    Program glimmer({"render", "--out", scratch.path().string(), "--attributes", R"({"room":""})",
                     "--state", state, "--stale"});
    glimmer.closeInput();
    const std::string printed = glimmer.receiveAll();
    EXPECT_EQ(glimmer.wait(), 0);
    for (const char* name : {"lockScreen", "expanded", "compact", "minimal"}) {
      const auto path = scratch.path() / (std::string(name) + ".png");
      EXPECT_TRUE(std::filesystem::exists(path)) << name;
      EXPECT_NE(printed.find(path.string()), std::string::npos) << printed;
    }
  }
  {
    Program glimmer(
        {"render", "--out", scratch.path().string(), "--attributes", "{}", "--state", state});
    glimmer.closeInput();
    EXPECT_EQ(glimmer.receiveAll(), "");
    EXPECT_EQ(glimmer.wait(), 1) << "a record that does not decode fails the command";
  }
  {
    Program glimmer({"render", "--attributes", "{}"});
    glimmer.closeInput();
    EXPECT_EQ(glimmer.wait(), 2) << "no folder is a usage error";
  }
}

}  // namespace
}  // namespace mox
