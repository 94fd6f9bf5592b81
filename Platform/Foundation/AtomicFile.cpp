/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The path
 * overload opens the parent folder and passes its descriptor on; from there each step names files
 * relative to that descriptor, so both names stay in the same folder even if its path changes
 * meanwhile. Failures come back as text built from errno, which has to be read before a later
 * system call can overwrite it.
 */
#include "Platform/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstring>

namespace mox {

namespace {

std::string reason(const char* what, const std::string& name, int error) {
  return std::string(what) + " " + name + ": " + std::strerror(error);
}

// A temporary name nobody can guess ahead: a planted file or link of that name would
// make O_EXCL fail, not redirect the write.
std::string temporaryName(const std::string& name) {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t fallback = (static_cast<uint64_t>(now.tv_nsec) << 20) ^
                              static_cast<uint64_t>(now.tv_sec) ^ static_cast<uint64_t>(getpid());
    std::memcpy(bytes, &fallback, sizeof bytes);
  }
  // Eight bytes give 16 hex digits plus a terminator; each snprintf overwrites the terminator left
  // by the one before.
  char suffix[2 * sizeof bytes + 1] = {};
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
  return "." + name + ".tmp-" + suffix;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: if 4 of 10 bytes go out, the next round sends the other 6.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> writeFileAtomically(int folder, const std::string& name,
                                               std::string_view data, mode_t mode) {
  // A slash or a dot name could lead out of the folder or name a directory; an empty name comes
  // from a path ending in a slash.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return "not a plain file name: " + name;
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    temporary = temporaryName(name);
    fd = ::openat(folder, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name collision is worth another try with a new name; other errors would recur.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return reason("cannot create a temporary file for", name, errno);
  const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
  // Saved here because close and unlinkat may change errno.
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return reason("cannot write", name, writeError);
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int renameError = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return reason("cannot replace", name, renameError);
  }
  // The new file is already in place by now, so an error from this point does not mean the old
  // content remains.
  if (::fsync(folder) != 0) return reason("cannot sync the folder of", name, errno);
  return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view data, mode_t mode) {
  // A bare "settings.json" has no parent path, so the current directory is opened.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return reason("cannot open the folder", parent.string(), errno);
  auto error = writeFileAtomically(folder, path.filename().string(), data, mode);
  ::close(folder);
  if (error) return path.string() + ": " + *error;
  return std::nullopt;
}

}  // namespace mox
