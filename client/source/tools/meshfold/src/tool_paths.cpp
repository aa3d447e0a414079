/*
 * Path checks that keep a run's output apart from its source, and helpers for walking directories.
 * Failures of a check are logged here, so a caller only has to stop on false. Overlap is decided
 * by directory identity, not by path text: one pair of functions climbs from a directory to the
 * root, another looks paths up in a set of identities gathered beforehand. The walking helpers log
 * a warning for an entry they refuse and leave the rest of the walk to go on.
 */
#include "tool_paths.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/file_system.hpp"
#include "tool_log.hpp"

namespace fs = std::filesystem;

namespace meshfold {

// Trailing blanks and line ends are cut because callers put the text in front of their own
// newline: "denied\r\n" becomes "denied". A message of nothing but blanks ends as "unknown error".
std::string systemErrorText(const std::error_code& error) {
    std::string text = error.message();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text.empty() ? std::string("unknown error") : text;
}

namespace {

bool statusOrReport(const fs::path& path, fs::file_status& status, bool tooLongIsAbsent) {
    std::error_code error;
    status = fs::status(path, error);
    if (tooLongIsAbsent && error == std::errc::filename_too_long) {
        status = fs::file_status(fs::file_type::not_found);
    }
    // The status decides, not the error code: a missing path is a known status (not_found) and
    // returns true, leaving the caller to judge absence. Only a status that could not be
    // determined is logged.
    if (fs::status_known(status)) {
        return true;
    }
    TOOL_LOG_ERROR("failed to read the status of {}: {}\n", path.native(), systemErrorText(error));
    return false;
}

} // namespace

bool readStatus(const fs::path& path, fs::file_status& status) { return statusOrReport(path, status, false); }

bool readDerivedStatus(const fs::path& path, fs::file_status& status) { return statusOrReport(path, status, true); }

namespace {

// Resolves `path` (every symbolic link followed) into `resolved`; false after an ERROR.
bool resolve(const fs::path& path, fs::path& resolved) {
    std::error_code error;
    // canonical fails on a path that does not exist, so both directories must be there before the
    // overlap checks run.
    resolved = fs::canonical(path, error);
    if (error) {
        TOOL_LOG_ERROR("failed to resolve the path {}: {}\n", path.native(), systemErrorText(error));
        return false;
    }
    return true;
}

// What `path` leads to (links followed); false after an ERROR.
bool identityOf(const std::string& path, std::optional<DirectoryIdentities::Identity>& out) {
    if (const int error = platform::fs::DirectoryId::ofPath(path, out); error != 0) {
        TOOL_LOG_ERROR("failed to read the status of {}: {}\n", path,
                       systemErrorText(std::error_code(error, std::generic_category())));
        return false;
    }
    return true;
}

// Whether the directory `outer` is the directory `inner` or one of the directories above it,
// all known by identity: a directory mounted at a second place (or reached through a link) is
// the same directory there. False after an ERROR.
bool liesWithin(const fs::path& inner, const fs::path& outer, bool& within) {
    std::optional<DirectoryIdentities::Identity> outerIdentity;
    fs::path resolved;
    if (!identityOf(outer.native(), outerIdentity) || !resolve(inner, resolved)) {
        return false;
    }
    // Climbing works on the resolved path because parent_path only cuts text: if /a/link leads to
    // /b/c, its real parent is /b, not /a. For /b/c the identities compared are those of /b/c, /b
    // and /.
    for (fs::path directory = resolved;; directory = directory.parent_path()) {
        std::optional<DirectoryIdentities::Identity> identity;
        if (!identityOf(directory.native(), identity)) {
            return false;
        }
        if (identity == outerIdentity) {
            within = true;
            return true;
        }
        // The root is compared before this stop, so an outer directory of / still matches. The
        // stop is needed because the parent of / is / again.
        if (!directory.has_relative_path()) {
            within = false;
            return true;
        }
    }
}

// The overlap checks: the destination must not lie in the source, nor (`eitherWay`) the source
// in the destination.
bool requireApart(const fs::path& source, const fs::path& destination, bool eitherWay) {
    bool within = false;
    // The climb starts at the destination itself, so using one directory as both source and
    // destination is refused here, even when eitherWay is false.
    if (!liesWithin(destination, source, within)) {
        return false;
    }
    if (within) {
        TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destination.native(),
                       source.native());
        return false;
    }
    if (eitherWay) {
        if (!liesWithin(source, destination, within)) {
            return false;
        }
        if (within) {
            TOOL_LOG_ERROR("the source {} lies inside the destination directory {}\n", source.native(),
                           destination.native());
            return false;
        }
    }
    return true;
}

} // namespace

bool DirectoryIdentities::add(const fs::path& path) {
    std::optional<Identity> identity;
    if (!identityOf(path.native(), identity)) {
        return false;
    }
    m_identities.insert(*identity);
    return true;
}

// Unlike add(), a path whose identity cannot be read is not logged and counts as not held. An
// empty set answers without touching the file system.
bool DirectoryIdentities::holds(const std::string& path) const {
    std::optional<Identity> identity;
    if (m_identities.empty() || platform::fs::DirectoryId::ofPath(path, identity) != 0) {
        return false;
    }
    return holds(*identity);
}

bool DirectoryIdentities::holds(const Identity& identity) const { return m_identities.count(identity) != 0; }

// Walks the tree with a stack of pending paths instead of recursion. Directories that cannot be
// identified or listed are passed over silently, so the result covers what could be reached.
DirectoryIdentities directoriesOfTree(const fs::path& source) {
    DirectoryIdentities directories;
    DirectoryWalker walker;
    std::vector<std::string> pending{source.native()};
    std::vector<platform::fs::DirEntry> entries;
    while (!pending.empty()) {
        const std::string directory = std::move(pending.back());
        pending.pop_back();
        std::optional<DirectoryIdentities::Identity> identity;
        // Refusing a directory already entered keeps the walk finite when a directory is mounted
        // again below itself.
        if (platform::fs::DirectoryId::ofPath(directory, identity) != 0 || !walker.enterNative(directory)) {
            continue;
        }
        // Recorded before the listing, so a directory that cannot be listed still belongs to the
        // result.
        directories.add(*identity);
        entries.clear();
        if (platform::fs::listDirectory(directory, entries) != 0) {
            continue;
        }
        for (const platform::fs::DirEntry& entry : entries) {
            // Links are not followed, so a directory reachable only through a link is not in the
            // result.
            if (entry.kind == platform::fs::Kind::Directory && !entry.isSymlink) {
                pending.push_back(platform::fs::joinPath(directory, entry.name));
            }
        }
    }
    return directories;
}

bool requireOutsideOutputs(const DirectoryIdentities& outputs, const std::string& path, const fs::path& source,
                           const fs::path& destination) {
    if (!outputs.holds(path)) {
        return true;
    }
    TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destination.native(), source.native());
    return false;
}

bool requireWalkOutsideOutputs(const DirectoryIdentities& outputs, const std::string& path, const fs::path& source) {
    if (!outputs.holds(path)) {
        return true;
    }
    TOOL_LOG_ERROR("the source directory {} holds {}, a folder this run writes its output into (mounted there)\n",
                   source.native(), path);
    return false;
}

// One way only: source /out/src with destination /out passes here, while requireSeparateTrees
// refuses it.
bool requireDestinationOutsideSource(const fs::path& source, const fs::path& destination) {
    return requireApart(source, destination, false);
}

bool requireSeparateTrees(const fs::path& source, const fs::path& destination) {
    return requireApart(source, destination, true);
}

std::optional<platform::fs::PathComponent> checkedEntryName(std::string_view directory, const std::string& name) {
    const char* problem = nullptr;
    std::optional<platform::fs::PathComponent> checked = platform::fs::PathComponent::check(name, &problem);
    if (!checked) {
        TOOL_LOG_WARNING("skipped the entry '{}' of {}: its name {}\n", name, directory, problem);
    }
    return checked;
}

int listEntries(const std::string& directory, std::vector<platform::fs::DirEntry>& entries) {
    std::vector<platform::fs::RefusedEntry> refused;
    const int error = platform::fs::listDirectory(directory, entries, &refused);
    // Refused names are reported before the error is returned, so they are logged even when the
    // listing failed. The error itself is left to the caller to report.
    for (const platform::fs::RefusedEntry& entry : refused) {
        TOOL_LOG_WARNING("skipped the entry '{}' of {}: its name {}\n", entry.name, directory, entry.problem);
    }
    return error;
}

bool skipUnreachableLink(const platform::fs::DirEntry& entry, const std::string& path) {
    if (!entry.isSymlink) {
        return false;
    }
    platform::fs::Status status;
    switch (platform::fs::queryStatus(path, true, status)) {
    case ENOENT:
    case ENOTDIR:
        TOOL_LOG_WARNING("skipped {}: the link leads to nothing\n", path);
        return true;
    case ELOOP:
        TOOL_LOG_WARNING("skipped {}: the link leads round a loop of links\n", path);
        return true;
    // A link that resolves, or fails for another reason such as missing permission, is not
    // skipped, so the caller's own handling deals with it.
    default:
        return false;
    }
}

bool enterOnce(DirectoryWalker& walker, const std::string& path) {
    if (walker.enterNative(path)) {
        return true;
    }
    TOOL_LOG_WARNING("skipped {}: the walk has been in this directory before\n", path);
    return false;
}

} // namespace meshfold
