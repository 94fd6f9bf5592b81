/*
 * Tests a host that has an external extension program draw pictures for activities, using either
 * the real program or shell scripts that fail in a chosen way. Each test builds a host with make,
 * which points it at a program and a fresh picture folder and copies its reports into seen_. Since
 * drawings are answered through the GLib main context, a test spins that context before it looks
 * at seen_ or the folders on disk. Scripts that misbehave for a while use a marker file or a run
 * count to decide when to hand over to the real program.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAttributes = R"({"room":"Booth 3"})";

// Joins the title into the JSON as it stands, so a title must hold no quote or backslash. The
// other fields are fixed, which lets the tests expect exact spoken text: progress 37 comes back as
// "Song progress 37%".
std::string state(const std::string& title) {
  return R"({"title":")" + title +
         R"(","artist":"Queen","singer":"Ana","paused":false,"progress":37})";
}

class WidgetExtensionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. A later process can get
    // the same id, so leftovers are removed before the folder is made.
    base_ = fs::temp_directory_path() / ("mox-host-test-" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Only the path is set here. The folder is not created, so the host starts without an existing
    // picture root.
    root_ = base_ / "activities";
  }
  void TearDown() override { fs::remove_all(base_); }

  // A stand-in extension: a shell script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = base_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The script is therefore complete, and no longer open for writing, before a host runs
    // it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Searches from the newest report backwards, so an id with several reports yields its latest
  // one, and an id without a report yields null. The pointer leads into seen_ and dies with the
  // next push_back that reallocates or with clear, so callers ask again after spinning.
  const ActivityPictures* lastOf(const std::string& id) const {
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
      if (it->id == id) return &*it;
    }
    return nullptr;
  }

  // Overwrites program and pictureRoot in the options it is given; timeouts and retry delays stay
  // as the caller set them. The observer is added before the host is returned, so no request can
  // come ahead of it.
  std::shared_ptr<WidgetExtensionProcess> make(const std::string& program,
                                               WidgetExtensionProcess::Options options = {}) {
    options.program = program;
    options.pictureRoot = root_.string();
    auto host = std::make_shared<WidgetExtensionProcess>(std::move(options));
    // The observer holds a bare pointer to the fixture. Tests keep the host in a local variable,
    // which goes before the fixture and its seen_ do.
    host->addObserver([this](const ActivityPictures& pictures) { seen_.push_back(pictures); });
    return host;
  }

  // Runs the GLib main context until `done` or ten seconds.
  bool spinUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit right even if the system's wall clock is changed during a
    // test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      // FALSE asks for an iteration that does not block, because a blocking one could sleep past
      // the deadline with no event to wake it. When nothing was dispatched, the loop rests one
      // millisecond instead of using a whole core.
      if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
        g_usleep(1000);
      }
    }
    // Asked once more, so a condition that came true in the last iteration counts even if the time
    // ran out. The condition is thus evaluated repeatedly and must have no side effects.
    return done();
  }

  // Keeps dispatching events for the whole span, where a plain sleep would hold them back. It goes
  // through spinUntil, so a span over ten seconds is cut to ten.
  void spinFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    spinUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }

  fs::path base_;
  fs::path root_;
  std::vector<ActivityPictures> seen_;
};

TEST_F(WidgetExtensionProcessTest, KeepsTheLatestPicturesOfAnActivityAndDropsThemOnRemoval) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("activity-1", kAttributes, state("Bohemian Rhapsody"), false);
  ASSERT_TRUE(spinUntil([&] { return !seen_.empty(); }));
  // This reference leads into seen_, and the next report may move the vector's storage. That is
  // why the path needed later is copied into a string before the second drawing is asked for.
  const ActivityPictures& drawn = seen_.back();
  EXPECT_EQ(drawn.id, "activity-1");
  for (const char* name : {"lockScreen", "expanded", "compact", "minimal"}) {
    ASSERT_EQ(drawn.paths.count(name), 1U) << name;
    EXPECT_TRUE(fs::is_regular_file(drawn.paths.at(name))) << name;
    // Going up twice from a picture gives first the folder of that one drawing and then the
    // activity's folder, so the layout is root, activity, drawing, picture.
    EXPECT_EQ(fs::path(drawn.paths.at(name)).parent_path().parent_path(), root_ / "activity-1");
  }
  // What the extension showed, for a screen reader.
  EXPECT_EQ(drawn.spoken.descriptions.at("lockScreen"),
            "Booth 3, Bohemian Rhapsody, Queen, Sung by Ana, Now Playing, Song progress 37%");
  EXPECT_EQ(drawn.spoken.descriptions.at("compact"), "Karaoke Booth, Now Playing");
  EXPECT_EQ(drawn.spoken.headline, "Booth 3, Bohemian Rhapsody, Queen, Sung by Ana, Now Playing");
  // A new drawing: new paths, and the old ones go with their folder.
  const std::string first = drawn.paths.at("lockScreen");
  host->activityNeedsDrawing("activity-1", kAttributes, state("Killer Queen"), false);
  ASSERT_TRUE(spinUntil([&] { return seen_.size() == 2; }));
  // A changed path matters to anyone who caches pictures by path: the same path with new content
  // could go on showing the old picture.
  EXPECT_NE(seen_.back().paths.at("lockScreen"), first);
  EXPECT_TRUE(fs::is_regular_file(seen_.back().paths.at("lockScreen")));
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));

  // There is no spinning between the removal and the checks, so both the folder's deletion and the
  // final report with empty paths must happen inside this call.
  host->activityRemoved("activity-1");
  EXPECT_FALSE(fs::exists(root_ / "activity-1"));
  ASSERT_FALSE(seen_.empty());
  EXPECT_TRUE(seen_.back().paths.empty());
}

TEST_F(WidgetExtensionProcessTest, CoalescesUpdatesThatArriveWhileOneIsBeingDrawn) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  // The loop never lets the main context run, so all twenty requests are made before an answer can
  // be handled. Only the last one is marked stale, which lets isStale tell whether the second
  // drawing shows the newest content.
  for (int i = 0; i < 20; ++i) {
    host->activityNeedsDrawing("activity-7", kAttributes, state("Take " + std::to_string(i)),
                               i == 19);
  }
  // The first is drawn at once; the other nineteen collapse into the newest one.
  ASSERT_TRUE(spinUntil([&] { return seen_.size() == 2; }));
  EXPECT_TRUE(seen_.back().isStale);
  // Reaching two reports does not show that no third is coming, so the context runs a little
  // longer before the count is checked again.
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.size(), 2U);
}

TEST_F(WidgetExtensionProcessTest, AnActivityRemovedWhileDrawnLeavesNoFolderBehind) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  // The context does not run between this request and the removal, so the removal comes before any
  // answer can be handled.
  host->activityNeedsDrawing("activity-2", kAttributes, state("Gone"), false);
  host->activityRemoved("activity-2");
  host->activityNeedsDrawing("activity-3", kAttributes, state("Stays"), false);
  // The last report must be for activity-3 and carry pictures, because the removal of activity-2
  // may be reported too and must not end the wait early.
  ASSERT_TRUE(spinUntil([&] {
    return !seen_.empty() && seen_.back().id == "activity-3" && !seen_.back().paths.empty();
  }));
  EXPECT_FALSE(fs::exists(root_ / "activity-2"));
  EXPECT_TRUE(fs::exists(root_ / "activity-3"));
}

TEST_F(WidgetExtensionProcessTest, ActivityIdsCannotNameAFolderOutsideTheRoot) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("../escape", kAttributes, state("Nope"), false);
  ASSERT_TRUE(spinUntil([&] { return !seen_.empty(); }));
  // Three steps up from a picture must be the root itself. The whole id, slash and dots included,
  // therefore has to become a single folder name below the root.
  for (const auto& [name, path] : seen_.back().paths) {
    EXPECT_EQ(fs::path(path).parent_path().parent_path().parent_path(), root_) << name;
  }
  // Joined to the root unchanged, "../escape" would lead to this sibling of the root.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
}

TEST_F(WidgetExtensionProcessTest, AMisbehavingExtensionIsGivenUpAndItsActivitiesStayListed) {
  // A room name that alone overfills the pipe to the extension: writing it must not wait
  // for an extension that does not read.
  const std::string huge = R"({"room":")" + std::string(200 << 10, 'x') + R"("})";
  struct Case {
    const char* why;
    std::string body;
    bool hugeRequests = false;
  };
  // Each body is a whole shell script. With exec, the sleeping or flooding command takes the place
  // of the shell, so it is the very process the host started and not a child of it.
  const Case cases[] = {
      {"hangs without answering", "exec sleep 600"},
      {"never reads its requests", "exec sleep 600", true},
      {"ends at every request", "read line; exit 3"},
      {"floods an answer with no line break", "read line; yes x | tr -d '\\n'"},
      {"answers half a line and hangs", "read line; printf '{\"ok\":'; exec sleep 600"},
      {"floods short lines", R"(exec yes '{"ok":false,"error":"busy"}')"},
      {"answers without reading", "while :; do echo '{\"ok\":false}'; sleep 0.01; done", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    seen_.clear();
    WidgetExtensionProcess::Options options;
    // The short limits let three failures in a row, with the pauses between them, fit into the ten
    // seconds that spinUntil allows.
    options.requestTimeout = 0.3;
    options.firstBackoff = 0.01;
    options.firstRetry = 600;  // not within this test
    auto host = make(script("bad.sh", c.body), options);
    // The long room name is 200 << 10, or 204800, characters, more than the 65536 bytes a Linux
    // pipe holds by default. A single request then cannot be written whole while the other side is
    // not reading.
    const std::string attributes = c.hugeRequests ? huge : kAttributes;
    // Three failures in a row: the first request, the one resend of it, then the next.
    host->activityNeedsDrawing("activity-1", attributes, state("One"), false);
    host->activityNeedsDrawing("activity-2", attributes, state("Two"), false);
    // A problem reported for the second activity is the sign that the host has given up, since
    // that request takes the last of the three failures.
    ASSERT_TRUE(spinUntil([&] {
      const auto* two = lastOf("activity-2");
      return two != nullptr && !two->problem.empty();
    }));
    for (const char* id : {"activity-1", "activity-2"}) {
      const ActivityPictures* last = lastOf(id);
      ASSERT_NE(last, nullptr) << id;
      // Giving up must not look like a removal: the activity is reported without pictures but with
      // a reason, so whoever lists activities can keep it.
      EXPECT_FALSE(last->removed()) << id << " is still listed";
      EXPECT_TRUE(last->paths.empty()) << id;
      EXPECT_NE(last->problem.find("failed 3 times in a row"), std::string::npos) << last->problem;
    }
    // Given up: later activities are listed with the reason at once.
    host->activityNeedsDrawing("activity-3", kAttributes, state("Three"), false);
    // Checked without spinning, so this report has to be made during the call above and cannot
    // depend on the main context.
    ASSERT_NE(lastOf("activity-3"), nullptr);
    EXPECT_FALSE(lastOf("activity-3")->problem.empty());
  }
}

TEST_F(WidgetExtensionProcessTest, AfterGivingUpItTriesAgainAndThePicturesComeBack) {
  // Crashes on its first three runs, then serves: a kiosk left running gets its pictures
  // back without a restart of the app, with the newest content.
  const std::string runs = (base_ / "runs").string();
  WidgetExtensionProcess::Options options;
  options.requestTimeout = 4;
  options.firstBackoff = 0.01;
  options.firstRetry = 0.2;
  // Each run first appends one line to the file and then counts the lines. Runs one to three count
  // 1, 2 and 3 and exit after reading a request; run four counts 4, fails the test for at most 3,
  // and becomes the real program with the host's own arguments.
  auto host = make(script("crashes.sh", "echo >> " + runs + "\nif [ $(wc -l < " + runs +
                                            ") -le 3 ]; then read line; exit 1; fi\nexec " +
                                            MOX_GLIMMER_PROGRAM + " \"$@\""),
                   options);
  host->activityNeedsDrawing("activity-1", kAttributes, state("Before"), false);
  host->activityNeedsDrawing("activity-2", kAttributes, state("Other"), false);
  ASSERT_TRUE(spinUntil([&] {
    const auto* last = lastOf("activity-2");
    return last != nullptr && !last->problem.empty();
  }));
  // Sent while no extension is serving. The stale flag sets this content apart from the earlier
  // "Before", so the last check can tell which of the two was drawn after the recovery.
  host->activityNeedsDrawing("activity-1", kAttributes, state("While given up"), true);
  // Both activities must get pictures although only one was updated in the meantime, so the host
  // has to remember the other one's content as well.
  ASSERT_TRUE(spinUntil([&] {
    const auto* one = lastOf("activity-1");
    const auto* two = lastOf("activity-2");
    return one != nullptr && !one->paths.empty() && two != nullptr && !two->paths.empty();
  }));
  for (const char* id : {"activity-1", "activity-2"}) {
    EXPECT_TRUE(lastOf(id)->problem.empty()) << id;
    EXPECT_TRUE(fs::is_regular_file(lastOf(id)->paths.at("minimal"))) << id;
  }
  EXPECT_TRUE(lastOf("activity-1")->isStale) << "the newest content is drawn";
}

// Shell lines that set $out to the drawing folder the request names.
const char* const kReadOutput =
    R"sh(read line; out=$(printf '%s' "$line" | sed 's/.*"output":"\([^"]*\)".*/\1/'); )sh";

// The half-way script takes the drawing folder out of the request line with sed and writes two
// small files there itself. It can do so because the shell's read takes one line from the pipe and
// leaves later requests for whatever reads next.
TEST_F(WidgetExtensionProcessTest, AFailedDrawingLeavesTheLastWholeOneInPlace) {
  // The first request is drawn by the real extension; the second fails half-way, after
  // two of the four pictures (a full disk); then the extension serves honestly again.
  const std::string half = std::string(kReadOutput) +
                           R"(echo new > "$out/lockScreen.png"; echo new > "$out/expanded.png"; )";
  struct Case {
    const char* why;
    std::string then;
  };
  // The second case names compact.png and minimal.png although the script never wrote them, so an
  // answer of "ok" has to be checked against the files on disk.
  const Case cases[] = {
      {"it says it failed", R"(echo '{"ok":false,"error":"No space left on device."}')"},
      {"it claims all four",
       "p=\"$out\"; echo '{\"ok\":true,\"pictures\":{' "
       "'\"lockScreen\":{\"path\":\"'$p'/lockScreen.png\"},' "
       "'\"expanded\":{\"path\":\"'$p'/expanded.png\"},' "
       "'\"compact\":{\"path\":\"'$p'/compact.png\"},' "
       "'\"minimal\":{\"path\":\"'$p'/minimal.png\"}}}'"},
      {"it ends", "exit 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    seen_.clear();
    WidgetExtensionProcess::Options options;
    options.firstBackoff = 0.01;
    const std::string marker = (base_ / "half-done").string();
    // The marker outlives a round. Without this removal the next case would skip the failing part
    // and test only the real program.
    fs::remove(marker);
    // The marker is touched before anything can fail, so a restarted script goes straight to the
    // exec at the end. On the first run, one request is piped into the real program, whose answer
    // reaches the host through the shared output; the script then spoils the second request and,
    // unless it exits, falls through to the same exec.
    std::string body = "if [ ! -e ";
    body += marker;
    body += " ]; then touch ";
    body += marker;
    body += R"(
read line; printf '%s\n' "$line" | )";
    body += MOX_GLIMMER_PROGRAM;
    body += " --serve\n";
    body += half;
    body += c.then;
    body += "\nfi\nexec ";
    body += MOX_GLIMMER_PROGRAM;
    body += R"( "$@")";
    auto host = make(script("half.sh", body), options);
    host->activityNeedsDrawing("activity-1", kAttributes, state("Whole"), false);
    ASSERT_TRUE(spinUntil([&] { return lastOf("activity-1") != nullptr; }));
    // Copied by value, because the reports that follow can move the element lastOf points to.
    const std::map<std::string, std::string> whole = lastOf("activity-1")->paths;
    ASSERT_EQ(whole.size(), 4U);
    host->activityNeedsDrawing("activity-1", kAttributes, state("Half"), false);
    // Answers come in order: once the next activity is drawn, the half drawing was judged.
    host->activityNeedsDrawing("activity-2", kAttributes, state("Next"), false);
    ASSERT_TRUE(spinUntil([&] { return lastOf("activity-2") != nullptr; }));
    const ActivityPictures& last = *lastOf("activity-1");
    ASSERT_EQ(last.paths.size(), 4U);
    // Either the old four or (when the request was sent again) four new ones, never a mix.
    const fs::path folder = fs::path(last.paths.at("lockScreen")).parent_path();
    for (const auto& [name, path] : last.paths) {
      EXPECT_EQ(fs::path(path).parent_path(), folder) << name;
      // The script's own files hold just "new" and a line feed, 4 bytes, so a size above 100 tells
      // a drawn picture from a spoiled one.
      EXPECT_GT(fs::file_size(path), 100U) << name << " is a real picture";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "activity-1"), fs::directory_iterator()),
              1)
        << "only the drawing shown is kept";
  }
}

TEST_F(WidgetExtensionProcessTest, AnActivityFolderReplacedByALinkIsMadeAgain) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("activity-1", kAttributes, state("First"), false);
  ASSERT_TRUE(spinUntil([&] { return !seen_.empty(); }));
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  // The target is a real folder the owner may write to, so a drawing sent through the link would
  // succeed and show up in the last check.
  fs::permissions(elsewhere, fs::perms::owner_all);
  // The real folder has to go first, since a link cannot be created at a path that exists.
  fs::remove_all(root_ / "activity-1");
  fs::create_directory_symlink(elsewhere, root_ / "activity-1");

  host->activityNeedsDrawing("activity-1", kAttributes, state("Second"), false);
  ASSERT_TRUE(spinUntil([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_.back().paths.size(), 4U);
  // is_symlink looks at the entry itself and does not follow it, so this shows that the link was
  // replaced and not merely that a folder can be reached.
  EXPECT_FALSE(fs::is_symlink(root_ / "activity-1"));
  EXPECT_TRUE(fs::is_regular_file(seen_.back().paths.at("lockScreen")));
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through the link";
}

TEST_F(WidgetExtensionProcessTest, AFailedRequestIsSentOnceMoreToTheRestartedExtension) {
  // Fails on its first run only; the request in flight then reaches the real extension.
  const std::string marker = (base_ / "failed-once").string();
  for (const std::string& firstRun : {std::string("exec sleep 600"), std::string("read line; exit 1"),
                                      std::string("read line; yes x | tr -d '\\n'")}) {
    SCOPED_TRACE(firstRun);
    seen_.clear();
    fs::remove(marker);
    WidgetExtensionProcess::Options options;
    options.requestTimeout = 4;  // the real extension's first drawing starts its fonts
    options.firstBackoff = 0.01;
    // The marker is touched before the failing command, so even a run that hangs or is killed
    // leaves it behind, and the next start goes on to the real program.
    auto host = make(script("once.sh", "if [ ! -e " + marker + " ]; then touch " + marker + "; " +
                                           firstRun + "; fi\nexec " + MOX_GLIMMER_PROGRAM +
                                           " \"$@\""),
                     options);
    host->activityNeedsDrawing("activity-5", kAttributes, state("Again"), false);
    ASSERT_TRUE(spinUntil([&] {
      const auto* last = lastOf("activity-5");
      // Waits for pictures rather than for any report, so a report without pictures would not end
      // the wait too soon.
      return last != nullptr && !last->paths.empty();
    }));
    EXPECT_TRUE(lastOf("activity-5")->problem.empty());
    EXPECT_TRUE(fs::is_regular_file(lastOf("activity-5")->paths.at("lockScreen")));
  }
}

TEST_F(WidgetExtensionProcessTest, PicturesOutsideTheDrawingsFolderAreIgnored) {
  const fs::path victim = base_ / "victim.png";
  std::ofstream(victim) << "not ours";
  const std::string folder = (root_ / "activity-6").string();
  struct Case {
    const char* why;
    std::string lie;         // run after the honest drawing of the first request
    std::string lockScreen;  // the path it answers for the lock screen (shell words)
    std::string extra;       // a fifth picture it names, if any
  };
  // For the second case, going up from $out passes the activity's folder, then the root, and ends
  // in the test's base folder, where victim.png lies. The path begins with the right folder as
  // text, so comparing prefixes alone would accept it.
  const Case cases[] = {
      {"a file elsewhere", "", victim.string(), ""},
      {"a way out of the folder", "", "$out/../../../victim.png", ""},
      {"another activity's folder", "", (root_ / "activity-7" / "1" / "lockScreen.png").string(),
       ""},
      {"a name of its own", "cp " + victim.string() + " $out/x.png; ", "$out/lockScreen.png",
       R"(,"x":{"path":"'$out'/x.png"})"},
      {"a link in the right place", "ln -sf " + victim.string() + " $out/lockScreen.png; ",
       "$out/lockScreen.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    seen_.clear();
    // It draws the first request for real, lies about it, and then serves honestly;
    // answers are read in order, so once the second is drawn the first has been judged.
    const std::string answer =
        "echo '{\"ok\":true,\"pictures\":{"
        "\"lockScreen\":{\"path\":\"'" +
        c.lockScreen +
        "'\"},"
        "\"expanded\":{\"path\":\"'$out'/expanded.png\"},"
        "\"compact\":{\"path\":\"'$out'/compact.png\"},"
        "\"minimal\":{\"path\":\"'$out'/minimal.png\"}" +
        c.extra + "}}'";
    // The real program's answer goes to /dev/null, so for the first request the host hears only
    // the false one. The pictures themselves are on disk, which leaves the false path as the sole
    // reason to refuse.
    auto host = make(script("liar.sh", std::string(kReadOutput) + R"(printf '%s\n' "$line" | )" +
                                           MOX_GLIMMER_PROGRAM + " --serve >/dev/null; " + c.lie +
                                           answer + "\nexec " + MOX_GLIMMER_PROGRAM + " \"$@\""));
    host->activityNeedsDrawing("activity-6", kAttributes, state("Mine"), false);
    host->activityNeedsDrawing("activity-8", kAttributes, state("Next"), false);
    ASSERT_TRUE(spinUntil([&] { return lastOf("activity-8") != nullptr; }));
    EXPECT_FALSE(lastOf("activity-8")->paths.empty());
    // One bad path must void the whole answer: no report is made, not even one with the three good
    // pictures. The message after the check is evaluated only when the check fails, that is, when
    // the pointer is not null.
    EXPECT_EQ(lastOf("activity-6"), nullptr) << lastOf("activity-6")->paths.begin()->second;
    host->activityRemoved("activity-6");
    EXPECT_FALSE(fs::exists(folder));
    // In the last case the deleted folder held a link to this file, so the deletion must remove
    // the link and leave its target alone.
    EXPECT_TRUE(fs::is_regular_file(victim));
  }
}

}  // namespace
}  // namespace mox
