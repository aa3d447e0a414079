// Platform layer: the user's standard folders, asked for by the shell's folder ids (CSIDL).
//
// Linux has no known-folder registry. The folders follow the XDG base-directory rules where
// there is one: both application-data folders (roaming, 26, and local, 28) are the XDG data home
// ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share); documents (5) and
// pictures (39) are $HOME/Documents and $HOME/Pictures. With the create flag a missing folder is
// made with its missing parents.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
inline constexpr int kFolderRoamingAppData = 26;
inline constexpr int kFolderLocalAppData = 28;
inline constexpr int kFolderDocuments = 5;
inline constexpr int kFolderPictures = 39;
// Combined with a folder id: make the folder when it is missing.
inline constexpr int kFolderFlagCreate = 0x8000;

// Result codes in the shell's form.
inline constexpr std::uint32_t kFolderOk = 0;
inline constexpr std::uint32_t kFolderPathNotFound = 0x80070003u;    // no home, or not a directory
inline constexpr std::uint32_t kFolderAccessDenied = 0x80070005u;    // the folder cannot be made
inline constexpr std::uint32_t kFolderInvalidArgument = 0x80070057u; // an unknown folder id
inline constexpr std::uint32_t kFolderFailed = 0x80004005u;          // any other failure

// The folder's absolute path ('/' separators, no trailing '/') in `path` and kFolderOk, or a
// failure code with `path` emptied.
std::uint32_t getFolderPath(int folder, std::string& path);
} // namespace platform
