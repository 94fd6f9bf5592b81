#pragma once
// A folder that is this user's alone, for files other local users must neither read nor
// steer: the Live Activities' pictures. It is created with mode 0700 by one mkdir, and an
// existing one is used only when lstat shows a directory (not a link) owned by this user
// and closed to everyone else; everything inside is reached through the folder's open
// descriptor, never by following a link.
//
// Not thread-safe; one owner.
#include <filesystem>
#include <string>
#include <variant>

namespace mox {

class PrivateFolder;
using PrivateFolderOrError = std::variant<PrivateFolder, std::string>;

class PrivateFolder {
 public:
  // `path`, made when missing (its parent must exist), or refused with the reason.
  static PrivateFolderOrError open(const std::filesystem::path& path);
  // The folder `name` for this user's runtime files: in $XDG_RUNTIME_DIR, or without one
  // "<name>-<uid>" in the temporary folder, which other users share; when that one is
  // refused (someone else made it first, or a link stands there), in $XDG_CACHE_HOME
  // (~/.cache). The reason for a refusal is printed on stderr.
  static PrivateFolderOrError forRuntimeFiles(const std::string& name);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return fd_; }

  // The sub-folder `name` (one plain component), made and checked as open() does.
  PrivateFolderOrError folder(const std::string& name) const;
  // Whether `name` is a regular file here (a link is not).
  bool holdsFile(const std::string& name) const;
  // Removes the entry `name`: a file or a link itself, or a folder with what it holds.
  // Links are removed, never followed.
  void remove(const std::string& name) const;
  // Removes every entry.
  void clear() const;

 private:
  PrivateFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Opens (making it when missing) the folder `name` relative to `parent`.
  static PrivateFolderOrError openAt(int parent, const std::filesystem::path& path,
                                     const std::string& name);

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace mox
