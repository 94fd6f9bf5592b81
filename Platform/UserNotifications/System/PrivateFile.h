#pragma once
// Small files of the user's own state (XDG folders), written the way private runtime
// files must be: the folder is created owner-only, nothing follows a symbolic link, and a
// file is replaced atomically (written to a fresh temporary file beside it, synced,
// renamed over the old one, and the folder synced), so a crash leaves the old or the new
// file, never a mixture.
#include <filesystem>
#include <optional>
#include <string>

namespace mox {

// $XDG_<kind>_HOME/mox/<name>, e.g. xdgFile("STATE", ".local/state", "notifications.json"):
// the variable when it is an absolute path, else $HOME/<fallback>; nothing without either.
std::optional<std::filesystem::path> xdgFile(const char* kind, const char* homeFallback,
                                             const char* name);

// The file's text; nothing when it does not exist. A file that exists but cannot be read
// (or is a symbolic link) gives nothing and sets `error`.
std::optional<std::string> readPrivateFile(const std::filesystem::path& file, std::string& error);

// Replaces the file with `text` (mode 0600), creating its folder (0700) when missing.
// False, with the reason in `error`, when it could not; the old file is then unchanged.
bool writePrivateFile(const std::filesystem::path& file, const std::string& text,
                      std::string& error);

}  // namespace mox
