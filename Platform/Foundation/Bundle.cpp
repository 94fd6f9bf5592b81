#include "Platform/Foundation/Bundle.h"

#include <system_error>

namespace mox {

namespace {

namespace fs = std::filesystem;

// Installed, the program is in <prefix>/bin; in a build tree, up to three folders below
// its top (build/debug/tests/App/app_tests).
constexpr int kFoldersUp = 4;

}  // namespace

const Bundle& Bundle::main() {
  static const Bundle bundle([] {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return resourcePathFor(error ? fs::path() : self);
  }());
  return bundle;
}

fs::path Bundle::resourcePathFor(const fs::path& program) {
  const fs::path folder = program.parent_path();
  fs::path candidate = folder;
  for (int up = 0; up < kFoldersUp && !candidate.empty(); ++up) {
    std::error_code error;
    if (fs::is_directory(candidate / "share" / "mox", error)) {
      return candidate / "share" / "mox";
    }
    if (candidate == candidate.parent_path()) {
      break;
    }
    candidate = candidate.parent_path();
  }
  return folder.parent_path() / "share" / "mox";
}

}  // namespace mox
