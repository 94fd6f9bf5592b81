// The pictures' folder against another local user who got to the shared temporary folder
// first: a folder of theirs, a link, a folder open to all. Each is refused, the pictures
// go to the user's cache folder instead, and nothing outside is written or deleted.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "Platform/ActivityKit/System/PrivateFolder.h"
#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

// Plays the part of another user who prepared the shared temporary folder, and checks where the
// pictures go and that nothing of that user's changes. The fixture points the environment at a
// scratch area holding a temporary folder, a cache place and a victim folder. Each row sets its
// trap, takes a snapshot of the paths, opens the folder, lets the widget extension draw and remove
// an activity, then compares the snapshots. This user id owns the foreign folder, and giving a
// folder away takes root's rights on Linux.
constexpr uid_t kNobody = 65534;

// Every path under `root`, for "nothing changed here".
std::set<std::string> tree(const fs::path& root) {
  // A root that does not exist sets the error and gives an empty set. Links below the root are
  // listed but not entered, so a planted link counts as one path and its target's content stays
  // out.
  std::set<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    out.insert(it->path().string());
  }
  return out;
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("mox-private-test-" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "tmp");
    fs::create_directories(base_ / "victim");
    std::ofstream(base_ / "victim" / "keep") << "someone else's";
    // Noted before anything is overwritten. A variable that was not set gets no entry, which
    // TearDown relies on.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    // With this one gone, the temporary folder set on the next line decides where the shared
    // folder lies.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    // Clears all three first and then puts back the saved ones, so a variable that was unset
    // before ends unset again.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(base_);
  }

  // The place the code should pick when nothing is wrong: named after the effective user id, under
  // the temporary folder set above.
  fs::path shared() const { return base_ / "tmp" / ("mox-" + std::to_string(geteuid())); }

  // The extension's answers arrive through GLib's default main context, so waiting means turning
  // it. When nothing was ready it sleeps a millisecond, and it gives up after ten seconds. The
  // condition is asked once more at the end, so success on the last turn still counts.
  bool spinUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      if (g_main_context_iteration(nullptr, FALSE) == FALSE) g_usleep(1000);
    }
    return done();
  }

  fs::path base_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PrivateFolderTest, AFolderSomeoneElsePreparedIsRefused) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&, const fs::path& victim)> prepare;
    bool refused;
  };
  const Case cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) {}, false},
      {"another user's folder, open to all, with a link to swap in",
       [](const fs::path& folder, const fs::path& victim) {
         fs::create_directory(folder);
         // The link bears the very name the picture root uses below, so a folder wrongly accepted
         // would lead the pictures into the victim folder.
         fs::create_directory_symlink(victim, folder / "activities");
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         ASSERT_EQ(lchown(folder.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a link to a folder of ours",
       [](const fs::path& folder, const fs::path& victim) {
         fs::create_directory_symlink(victim, folder);
       },
       true},
      {"our folder, open to all",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // Set explicitly because the umask would take bits away from the mode given at creation.
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
       },
       true},
      {"a file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears both possible places, so no row can succeed on a folder made by the one before.
    fs::remove_all(shared());
    fs::remove_all(base_ / "cache");
    c.prepare(shared(), base_ / "victim");
    // Taken after the trap is set, so the trap itself belongs to the expected state.
    const auto victimBefore = tree(base_ / "victim");
    const auto sharedBefore = tree(shared());

    PrivateFolderOrError opened = PrivateFolder::forRuntimeFiles("mox");
    // Opening succeeds in every row; a refusal shows in the path, which moves to the cache folder.
    ASSERT_TRUE(std::holds_alternative<PrivateFolder>(opened)) << std::get<std::string>(opened);
    const PrivateFolder& folder = std::get<PrivateFolder>(opened);
    EXPECT_EQ(folder.path(), c.refused ? base_ / "cache" / "mox" : shared());
    // Unlike stat, lstat looks at the path itself, so a link to a folder would not pass as a
    // folder.
    struct stat seen {};
    ASSERT_EQ(lstat(folder.path().c_str(), &seen), 0);
    EXPECT_TRUE(S_ISDIR(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 0777, 0700U);

    // The whole life of an activity's pictures, drawn by the real extension.
    const std::string root = WidgetExtensionProcess::defaultPictureRoot();
    EXPECT_EQ(fs::path(root), folder.path() / "activities");
    {
      // Lives in an inner scope, so the host is released before the folders are compared.
      auto host = std::make_shared<WidgetExtensionProcess>(
          WidgetExtensionProcess::Options{MOX_GLIMMER_PROGRAM, root});
      std::optional<ActivityPictures> drawn;
      host->addObserver([&](const ActivityPictures& pictures) { drawn = pictures; });
      host->activityNeedsDrawing("activity-1", R"({"room":"Booth 3"})",
                                 R"({"title":"T","artist":"","singer":"","paused":false})", false);
      ASSERT_TRUE(spinUntil([&] { return drawn.has_value(); }));
      EXPECT_FALSE(drawn->paths.empty()) << drawn->problem;
      for (const auto& [name, path] : drawn->paths) {
        // Each picture sits one folder further down inside its activity's folder, so the
        // activity's folder is two steps up.
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), fs::path(root) / "activity-1")
            << name;
      }
      host->activityRemoved("activity-1");
      // Checked without turning the main loop: the pictures are gone when the call returns.
      EXPECT_FALSE(fs::exists(fs::path(root) / "activity-1"));
    }
    EXPECT_EQ(tree(base_ / "victim"), victimBefore);
    // In the accepted row the shared folder is the one in use, so it may change.
    if (c.refused) {
      EXPECT_EQ(tree(shared()), sharedBefore);
    }
    fs::remove_all(shared());  // lchown'd or linked: remove_all removes, never follows
  }
}

TEST_F(PrivateFolderTest, InsideTheFolderLinksAreNeitherFollowedNorUsed) {
  PrivateFolderOrError opened = PrivateFolder::open(base_ / "mine");
  ASSERT_TRUE(std::holds_alternative<PrivateFolder>(opened));
  const PrivateFolder& folder = std::get<PrivateFolder>(opened);
  fs::create_directory_symlink(base_ / "victim", folder.path() / "linked-folder");
  fs::create_symlink(base_ / "victim" / "keep", folder.path() / "linked-file");
  const auto victimBefore = tree(base_ / "victim");

  // A string in the result is the refusal. The link does lead to a real folder, so it is turned
  // down for being a link.
  EXPECT_TRUE(std::holds_alternative<std::string>(folder.folder("linked-folder")));
  EXPECT_FALSE(folder.holdsFile("linked-file"));
  // Also a real folder, but reached by climbing out.
  EXPECT_TRUE(std::holds_alternative<std::string>(folder.folder("../victim")));
  folder.remove("linked-folder");
  folder.remove("linked-file");
  // After the removals and this, the folder is empty while the victim's paths are unchanged: links
  // go, their targets stay.
  folder.clear();
  EXPECT_EQ(tree(base_ / "victim"), victimBefore);
  EXPECT_TRUE(tree(folder.path()).empty());
}

}  // namespace
}  // namespace mox
