#include "tool_paths.hpp"

#include "tool_log.hpp"

namespace fs = std::filesystem;

namespace meshfold {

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
    resolved = fs::canonical(path, error);
    if (error) {
        TOOL_LOG_ERROR("failed to resolve the path {}: {}\n", path.native(), systemErrorText(error));
        return false;
    }
    return true;
}

// Whether the resolved path `inner` is `outer` or lies below it.
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// The overlap checks: the destination must not lie in the source, nor (`eitherWay`) the source
// in the destination.
bool requireApart(const fs::path& source, const fs::path& destination, bool eitherWay) {
    fs::path resolvedSource;
    fs::path resolvedDestination;
    if (!resolve(source, resolvedSource) || !resolve(destination, resolvedDestination)) {
        return false;
    }
    if (liesWithin(resolvedDestination, resolvedSource)) {
        TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destination.native(),
                       source.native());
        return false;
    }
    if (eitherWay && liesWithin(resolvedSource, resolvedDestination)) {
        TOOL_LOG_ERROR("the source {} lies inside the destination directory {}\n", source.native(),
                       destination.native());
        return false;
    }
    return true;
}

} // namespace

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
    for (const platform::fs::RefusedEntry& entry : refused) {
        TOOL_LOG_WARNING("skipped the entry '{}' of {}: its name {}\n", entry.name, directory, entry.problem);
    }
    return error;
}

bool enterOnce(DirectoryWalker& walker, const std::string& path) {
    if (walker.enterNative(path)) {
        return true;
    }
    TOOL_LOG_WARNING("skipped {}: the walk has been in this directory before\n", path);
    return false;
}

} // namespace meshfold
