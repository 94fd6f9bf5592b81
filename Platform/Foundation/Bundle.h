#pragma once
// The app's own resources (the web application, the asset catalog), found from where the
// running program is, so that an installed app works from whatever prefix it was installed
// to: <prefix>/bin/<program> reads <prefix>/share/mox. A build tree has the same layout at
// its top (build/<preset>/share/mox), reached from any program below it.
#include <filesystem>

namespace mox {

class Bundle {
 public:
  // The bundle of the running program.
  static const Bundle& main();

  explicit Bundle(std::filesystem::path resourcePath) : resourcePath_(std::move(resourcePath)) {}

  // The folder of the resources; it may not exist when the program was copied alone.
  const std::filesystem::path& resourcePath() const { return resourcePath_; }

  // share/mox in the program's folder or in one of its first few parents; the first of
  // those that exists, else the one beside the program's folder.
  static std::filesystem::path resourcePathFor(const std::filesystem::path& program);

 private:
  std::filesystem::path resourcePath_;
};

}  // namespace mox
