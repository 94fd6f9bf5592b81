/*
 * Locates, reads and replaces small state files with POSIX calls. xdgFile only builds a path from
 * the environment, readPrivateFile loads a whole file, and writePrivateFile makes the folder, then
 * fills, syncs and renames a temporary file. Failures come back as text in the caller's error
 * string, which is left untouched on success.
 */
#include "Platform/UserNotifications/System/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace mox {

namespace {

// Reads errno, so it must run before any clean-up such as unlink, which could overwrite it.
std::string reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptor on every return path and ignores a negative one. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates each missing folder of `folder` owner-only; an existing one is left as it is
// (it may be the user's own ~/.local/state), but the last one must be a real folder.
bool makeFolder(const std::filesystem::path& folder, std::string& error) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    // For /home/u/state this tries /, /home, /home/u and /home/u/state in turn, passing over those
    // that exist.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = reason(("cannot create " + partial.string()).c_str());
      return false;
    }
  }
  struct stat info {};
  // mkdir also reports EEXIST for a plain file or a link. lstat looks at the entry itself, so both
  // are refused here.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = folder.string() + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> xdgFile(const char* kind, const char* homeFallback,
                                             const char* name) {
  const std::string variable = std::string("XDG_") + kind + "_HOME";
  const char* value = std::getenv(variable.c_str());
  std::filesystem::path folder;
  if (value != nullptr && std::filesystem::path(value).is_absolute()) {
    folder = value;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
      return std::nullopt;
    }
    folder = std::filesystem::path(home) / homeFallback;
  }
  return folder / "mox" / name;
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& file, std::string& error) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // An absent file leaves error as it was, which is how a caller tells it from a failed read.
    if (errno != ENOENT) {
      error = reason(("cannot read " + file.string()).c_str());
    }
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = reason(("cannot read " + file.string()).c_str());
      return std::nullopt;
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

bool writePrivateFile(const std::filesystem::path& file, const std::string& text,
                      std::string& error) {
  const auto folder = file.parent_path();
  if (!makeFolder(folder, error)) {
    return false;
  }
  std::random_device random;
  // Stays in the target's folder because rename cannot replace a file across file systems.
  auto temporary = file;
  temporary += ".tmp-" + std::to_string(random());
  // O_EXCL: never write through something someone placed there.
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (fd.get() < 0) {
    error = reason(("cannot create " + temporary.string()).c_str());
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    // write may take less than asked: if 4096 of 10000 bytes go out, the next round starts at 4096
    // with 5904 left.
    const ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      error = reason(("cannot write " + temporary.string()).c_str());
      ::unlink(temporary.c_str());
      return false;
    }
    written += static_cast<size_t>(put);
  }
  // Must precede the rename, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) {
    error = reason(("cannot sync " + temporary.string()).c_str());
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    error = reason(("cannot replace " + file.string()).c_str());
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is synced.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the new file is already in place, so a failure here does not change the result.
  if (dir.get() >= 0) {
    (void)::fsync(dir.get());
  }
  return true;
}

}  // namespace mox
