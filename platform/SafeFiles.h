#pragma once
#include <cstddef>
#include <string>

// Files the program makes for the user to keep (certificates, the signing
// key): always new files, never through a link someone put in their place.
namespace platform {

// Creates `path` as a new file (O_CREAT | O_EXCL | O_NOFOLLOW) with `mode`
// and writes `bytes` to it, durably. False, with the reason in `error`,
// when anything by that name exists already or the write fails; a file
// half written is removed again. `exists` tells the first case apart.
[[nodiscard]] bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode,
                                std::string& error, bool* exists = nullptr);

// Makes `folder` and the folders above it that are missing. With
// `privateFolder`, the last one is made 0700 and must then be a folder of
// this user's that nobody else may enter (a link is refused).
[[nodiscard]] bool MakeFolder(const std::string& folder, bool privateFolder, std::string& error);

// Reads at most `maxBytes` of a file. With `noFollow`, a link at the last
// part of the path is refused; with `ownerOnly`, so is a file another user
// owns or may read.
[[nodiscard]] bool ReadSmallFile(const std::string& path, size_t maxBytes, bool noFollow, bool ownerOnly,
                                 std::string& out, std::string& error);

}  // namespace platform
