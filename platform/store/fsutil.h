#pragma once

// File helpers shared by the store and the registry stand-ins (internal).

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {
namespace fsutil {

// Creates the folder and its missing parents. Created folders at or below
// `top` get `mode` (exactly, whatever the umask), those above it 0755, as
// shared parents such as ~/.local usually are. Answers 0 or an errno value.
int makeDirs(const std::string &path, mode_t mode, const std::string &top);

// Writes `data` to dir/name through a temporary file in the same folder and a
// rename, so a reader sees the old or the new content, never a part.
// Answers 0 or an errno value.
int writeFileAtomic(const std::string &dir, const std::string &name, const std::string &data, mode_t mode);

// The whole file, or nullopt with errno set.
std::optional<std::string> readFile(const std::string &path);

// Names in a folder, without "." and "..", sorted bytewise; nullopt with errno set.
std::optional<std::vector<std::string>> listDir(const std::string &path);

bool isDir(const std::string &path);
bool exists(const std::string &path);

// Removes a folder and everything in it; answers 0 or an errno value.
int removeTree(const std::string &path);

// A name unique enough for temporary entries: prefix + random hex.
std::string tempName(const std::string &prefix);

// Percent-escapes '%', control bytes and the bytes in `extra` ("%XX");
// with `leadingDot` also a '.' at the start, so hidden names stay ours.
std::string escape(const std::string &text, const char *extra = "", bool leadingDot = false);
std::string unescape(const std::string &text);

std::string lower(const std::string &text);

} // namespace fsutil
} // namespace platform
