// File-system helpers shared by the tool's modes.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <cstdint>

#include "platform/file_system.hpp"
#include "platform/path_component.hpp"
#include "resmgr/directory_walker.hpp"

namespace meshfold {

// The operating system's text for an error, without trailing white space; "unknown error" when
// there is none.
std::string systemErrorText(const std::error_code& error);

// Reads the status of `path` (symbolic links followed). A path that does not exist has a known
// status ("not found"); any other failure is logged as an ERROR and gives false.
bool readStatus(const std::filesystem::path& path, std::filesystem::file_status& status);

// readStatus for a name the tool derives from another (a model's companion from its main file):
// a name longer than the system allows cannot exist, so it is "not found", not a failure.
bool readDerivedStatus(const std::filesystem::path& path, std::filesystem::file_status& status);

// True when `destination` (an existing directory) is neither `source` nor below it: no directory
// on the way from the root to `destination` (links resolved) is `source`, each known by its
// device and inode, so a directory mounted at a second place is the same directory there.
// Otherwise, or when a status cannot be read, an ERROR and false.
bool requireDestinationOutsideSource(const std::filesystem::path& source, const std::filesystem::path& destination);

// True when the trees at `source` and `destination` (existing directories) do not overlap: neither
// is the other or lies below it, by identity as above. Otherwise, or when a status cannot be
// read, an ERROR and false.
bool requireSeparateTrees(const std::filesystem::path& source, const std::filesystem::path& destination);

// The directories a walk of a source must not meet: where its outputs go. A directory is known by
// its device and inode (links followed), so it is met whatever path leads to it, a mount of it
// inside the source included.
class DirectoryIdentities {
public:
    using Identity = platform::fs::DirectoryId;

    // Adds the directory at `path`; false after an ERROR.
    bool add(const std::filesystem::path& path);
    // Adds the directory of this identity.
    void add(const Identity& identity) { m_identities.insert(identity); }
    // Whether the directory of this identity is one of them.
    bool holds(const Identity& identity) const;
    // Whether the directory at the native `path` is one of them (false when its status cannot be
    // read: its listing will fail on its own).
    bool holds(const std::string& path) const;

private:
    std::set<Identity> m_identities;
};

// Every directory of the tree at `source` (linked directories not entered, each directory once,
// the walk's own output folders included when they lie in it), known by identity: the
// directories no output may be written through, wherever one of them is mounted. A directory
// that cannot be listed is left for the walk itself to report.
DirectoryIdentities directoriesOfTree(const std::filesystem::path& source);

// Whether the directory at `path` is none of `outputs` (where a run writes): true, or an ERROR that
// the destination `destination` lies inside the source `source`. For the checks made before a run
// starts, which decide where its destination is.
bool requireOutsideOutputs(const DirectoryIdentities& outputs, const std::string& path,
                           const std::filesystem::path& source, const std::filesystem::path& destination);
// The gate of a walk of `source` before it enters the directory at `path`: true when the
// directory is none of the walk's `outputs`, otherwise an ERROR that the source holds, at `path`,
// a folder the run writes its output into (one mounted there, or put there while the run goes).
bool requireWalkOutsideOutputs(const DirectoryIdentities& outputs, const std::string& path,
                               const std::filesystem::path& source);

// The name of an entry listed in `directory` as one checked component, to be joined to the
// directory's path; nothing, after a WARNING that names the entry, for a name that is not one
// component (a '\\' or a drive form in it would be read back as a path to another file).
std::optional<platform::fs::PathComponent> checkedEntryName(std::string_view directory, const std::string& name);

// Lists `directory` as platform::fs::listDirectory does; every entry whose name is not one path
// component is left out of the listing, after a WARNING that names the entry.
int listEntries(const std::string& directory, std::vector<platform::fs::DirEntry>& entries);

// What a walk does with a listed entry at `path` that is a link to nothing it can reach (nothing
// there, or a loop of links): it skips the entry after a WARNING, in every mode. True when the
// entry is such a link and is skipped; false for anything else, which the walk takes on.
bool skipUnreachableLink(const platform::fs::DirEntry& entry, const std::string& path);

// Whether a walk enters the native directory at `path`: false, after a WARNING, for a directory
// `walker` entered before (one mounted below itself), which the walk then skips.
bool enterOnce(DirectoryWalker& walker, const std::string& path);

} // namespace meshfold
