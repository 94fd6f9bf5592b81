#pragma once
// Writes a whole file so that a reader, a crash or a power cut sees either the old file
// or the new one, never a part, and never through a link someone else planted:
//  1. a new temporary file beside the target, opened with O_CREAT|O_EXCL|O_NOFOLLOW
//     (it cannot be an existing file or a link), owner-only unless told otherwise;
//  2. the data written and fsynced;
//  3. renamed over the target (a link at the target is replaced, not followed);
//  4. the folder fsynced, so the rename itself survives a power cut.
// Each function returns nothing on success and a short reason on failure; a failed
// write leaves no temporary file behind. Thread-safe.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mox {

// `name` in the folder open as `folder` (an O_DIRECTORY descriptor the caller checked).
// `name` must be one plain path component.
std::optional<std::string> writeFileAtomically(int folder, const std::string& name,
                                               std::string_view data, mode_t mode = 0600);
// `path` in its folder, which is opened without following a link in its last component.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view data, mode_t mode = 0600);

}  // namespace mox
