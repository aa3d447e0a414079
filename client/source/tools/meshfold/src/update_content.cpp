#include "meshfold/update_content.hpp"

#include <string_view>
#include <system_error>

#include "geometry_compiler/update_content.hpp"
#include "meshfold/modes.hpp"
#include "meshfold/tool.hpp"
#include "platform/file_system.hpp"
#include "tool_log.hpp"
#include "tool_paths.hpp"

namespace fs = std::filesystem;

namespace meshfold {

namespace {

constexpr std::string_view kGeometryExtension = ".geometry";

std::string errorText(int error) { return systemErrorText(std::error_code(error, std::generic_category())); }

// Copies what `source` names (a regular file, a directory with everything below it, or a
// symbolic link, which stays a link unless `followLink`) to the new path `target`. The `.geometry` copies that are
// not directories, symbolic links followed, are appended to `files` in walk order: depth first,
// each directory's entries in listing order. False after an ERROR.
bool copyEntry(const fs::path& source, const fs::path& target, bool followLink, std::vector<fs::path>& files) {
    std::error_code error;
    const fs::file_status status = followLink ? fs::status(source, error) : fs::symlink_status(source, error);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(source, target, error);
    } else if (fs::is_directory(status)) {
        if (const int made = platform::fs::makeDirectory(target.native()); made != 0) {
            TOOL_LOG_ERROR("failed to create path {}: {}\n", target.native(), errorText(made));
            return false;
        }
        std::vector<platform::fs::DirEntry> entries;
        if (const int listed = platform::fs::listDirectory(source.native(), entries); listed != 0) {
            TOOL_LOG_ERROR("failed to list directory {}: {}\n", source.native(), errorText(listed));
            return false;
        }
        for (const platform::fs::DirEntry& entry : entries) {
            if (!copyEntry(source / entry.name, target / entry.name, false, files)) {
                return false;
            }
        }
        return true;
    } else if (fs::is_regular_file(status)) {
        if (const int copied = platform::fs::copyFile(source.native(), target.native()); copied != 0) {
            error = std::error_code(copied, std::generic_category());
        }
    } else if (!error) {
        // A device, pipe or socket: reading it could block or never end.
        error = std::make_error_code(std::errc::not_supported);
    }
    if (error) {
        TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", source.native(), target.native(), systemErrorText(error));
        return false;
    }
    if (target.extension().native() == kGeometryExtension && !fs::is_directory(fs::status(target, error))) {
        files.push_back(target);
    }
    return true;
}

// True when `inner` is `outer` or lies below it (both canonical).
bool isWithin(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<std::vector<fs::path>> collectGeometryFiles(const Args& args) {
    const fs::path source = toPath(args.srcPath);
    const fs::path destination = toPath(args.dstPath);
    fs::file_status sourceStatus;
    fs::file_status destinationStatus;
    if (!readStatus(source, sourceStatus) || !readStatus(destination, destinationStatus) ||
        !requireDirectoryExists(destination, destinationStatus)) {
        return std::nullopt;
    }

    // The source's own name, also for "." or a path with a trailing separator.
    const std::string name = getDirectoryName(source);
    const fs::path target = destination / name;
    std::error_code error;
    const fs::file_status targetStatus = fs::symlink_status(target, error);
    if (fs::exists(targetStatus) || !fs::status_known(targetStatus) || name.empty()) {
        TOOL_LOG_ERROR("the output directory already has the file/directory {} inside of it\n", name);
        return std::nullopt;
    }

    if (args.tree) {
        if (!fs::is_directory(sourceStatus)) {
            TOOL_LOG_ERROR("{} must be a directory\n", name);
            return std::nullopt;
        }
        // A destination inside the source would be copied into itself, level upon level.
        std::error_code sourceError;
        std::error_code destinationError;
        const fs::path canonicalSource = fs::canonical(source, sourceError);
        const fs::path canonicalDestination = fs::canonical(destination, destinationError);
        if (sourceError || destinationError || isWithin(canonicalDestination, canonicalSource)) {
            TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destination.native(),
                           source.native());
            return std::nullopt;
        }
    } else {
        if (fs::is_directory(sourceStatus)) {
            TOOL_LOG_ERROR("{} must be a file\n", name);
            return std::nullopt;
        }
        if (source.extension().native() != kGeometryExtension) {
            TOOL_LOG_ERROR("expected the src file to have a '.geometry' extension {}\n", source.native());
            return std::nullopt;
        }
    }

    std::vector<fs::path> files;
    if (!copyEntry(source, target, true, files)) {
        // What was copied is ours alone (the target did not exist): leave nothing half-made.
        fs::remove_all(target, error);
        return std::nullopt;
    }
    return files;
}

bool updateGeometryFile(const fs::path& path) { return ::updateGeometryFile(path.native()); }

} // namespace meshfold
