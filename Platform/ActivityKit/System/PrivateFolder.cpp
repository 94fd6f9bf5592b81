/*
 * Makes, checks and empties folders that belong to one user, working relative to open directory
 * descriptors. Both open() and folder() end in openAt(), which does the ownership and mode checks,
 * and forRuntimeFiles() calls open() on one place and, if that is refused, on a second. A
 * PrivateFolder owns its descriptor until it is moved from or destroyed. Failures come back as
 * text in the variant, so a caller has to look at which alternative it holds before using the
 * folder.
 */
#include "Platform/ActivityKit/System/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace mox {

namespace fs = std::filesystem;

namespace {

// Relative to a descriptor, ".." or "a/b" would reach outside the folder or through another one,
// so such names are refused before any system call sees them.
bool plainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Removes what `fd` (a folder) holds; `depth` bounds the descent.
void removeEntries(int fd, int depth) {
  // closedir() also closes the descriptor it was given, so the listing gets a duplicate and `fd`
  // stays usable for the calls below.
  const int listed = ::dup(fd);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  // Names are gathered before anything is removed, because POSIX does not specify whether
  // readdir() returns entries that are added or removed during a listing.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    // EISDIR (Linux) or EPERM (POSIX) is the answer for a folder; after success or any other error
    // there is nothing more to do for this entry.
    if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    // A folder met at depth 0 stays, and so do the folders above it, since AT_REMOVEDIR takes only
    // empty ones.
    if (depth == 0) continue;
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    removeEntries(child, depth - 1);
    ::close(child);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

PrivateFolderOrError PrivateFolder::openAt(int parent, const fs::path& path,
                                           const std::string& name) {
  // An entry that already exists is not a failure yet: the checks below decide whether it may be
  // used.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make " + path.string() + ": " + std::strerror(errno);
  }
  struct stat seen {};
  if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return "cannot look at " + path.string() + ": " + std::strerror(errno);
  }
  if (S_ISLNK(seen.st_mode)) return path.string() + " is a link";
  if (!S_ISDIR(seen.st_mode)) return path.string() + " is not a folder";
  if (seen.st_uid != ::geteuid()) return path.string() + " belongs to another user";
  // Any permission bit for group or others refuses the folder: 0755 & 077 leaves 055, while 0700
  // leaves 0.
  if ((seen.st_mode & 077) != 0) return path.string() + " is open to other users";
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  // The same folder that was looked at, not one swapped in since.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    ::close(fd);
    return path.string() + " changed while it was opened";
  }
  return PrivateFolder(path, fd);
}

PrivateFolderOrError PrivateFolder::open(const fs::path& path) {
  // A bare name such as "pictures" has no parent path and is taken relative to the working
  // directory.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  // A path that ends in '/' has an empty filename and is refused here too.
  if (!plainComponent(name)) return path.string() + " does not name a folder";
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return "cannot open " + parent.string() + ": " + std::strerror(errno);
  PrivateFolderOrError out = openAt(parentFd, path, name);
  ::close(parentFd);
  return out;
}

PrivateFolderOrError PrivateFolder::forRuntimeFiles(const std::string& name) {
  fs::path shared;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    shared = fs::path(runtime) / name;
  } else {
    std::error_code error;
    shared = fs::temp_directory_path(error) / (name + "-" + std::to_string(::geteuid()));
  }
  PrivateFolderOrError first = open(shared);
  if (std::holds_alternative<PrivateFolder>(first)) return first;
  std::fprintf(stderr, "mox: not using %s: %s\n", shared.c_str(),
               std::get<std::string>(first).c_str());

  fs::path cache;
  if (const char* configured = std::getenv("XDG_CACHE_HOME");
      configured != nullptr && configured[0] == '/') {
    cache = configured;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  } else {
    return std::get<std::string>(first) + ", and there is no cache folder";
  }
  std::error_code error;
  // open() makes only the last folder, so those above it must exist first. The error is not read:
  // if the cache folder is still missing, open() fails and gives the reason.
  fs::create_directories(cache, error);
  return open(cache / name);
}

// The -1 left in `other` keeps its destructor from closing the descriptor that this object now
// owns.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateFolderOrError PrivateFolder::folder(const std::string& name) const {
  if (!plainComponent(name)) return name + " is not a plain name";
  return openAt(fd_, path_ / name, name);
}

bool PrivateFolder::holdsFile(const std::string& name) const {
  struct stat seen {};
  return plainComponent(name) && ::fstatat(fd_, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(seen.st_mode);
}

void PrivateFolder::remove(const std::string& name) const {
  if (!plainComponent(name)) return;
  if (::unlinkat(fd_, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int child = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) return;
  // clear() starts at 3 and has 2 left one level down, so both reach equally deep below an entry
  // of this folder.
  removeEntries(child, 2);
  ::close(child);
  ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
}

void PrivateFolder::clear() const {
  removeEntries(fd_, 3);
}

}  // namespace mox
