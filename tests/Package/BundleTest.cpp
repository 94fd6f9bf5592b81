// Where a program finds the app's resources: from where it is, whatever the prefix.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/Bundle.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

TEST(Bundle, ResourcesAreFoundFromWhereTheProgramIs) {
  const fs::path root = fs::temp_directory_path() /
                        ("mox-bundle-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  for (const char* folder : {"usr/share/mox", "opt/mox/share/mox", "build/debug/share/mox"}) {
    fs::create_directories(root / folder);
  }
  struct Case {
    const char* program;
    const char* resources;
  };
  const Case cases[] = {
      {"usr/bin/mox", "usr/share/mox"},                       // the package
      {"opt/mox/bin/mox", "opt/mox/share/mox"},               // cmake --install to a prefix
      {"build/debug/App/Mox", "build/debug/share/mox"},       // a build tree
      {"build/debug/tests/App/app_tests", "build/debug/share/mox"},
      {"elsewhere/bin/mox", "elsewhere/share/mox"},           // copied alone: the usual place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Bundle::resourcePathFor(root / c.program), root / c.resources);
  }
  // Not above the few folders a build tree puts between its top and a program.
  EXPECT_EQ(Bundle::resourcePathFor(root / "usr/a/b/c/d/mox"), root / "usr/a/b/c/share/mox");
  fs::remove_all(root);
}

}  // namespace
}  // namespace mox
