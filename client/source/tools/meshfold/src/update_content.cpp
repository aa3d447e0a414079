#include "meshfold/update_content.hpp"

#include <cerrno>
#include <optional>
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

// A copy of a file or a directory tree whose symbolic links are followed: a linked file is
// copied as the file it names, a linked directory is skipped with a WARNING (following it could
// lead round a loop or out of the source for ever), and so is an entry whose name is not one path
// component. The walk keeps one source and one target path
// for all its levels. The `.geometry` copies that are files are listed in `files` in walk order:
// depth first, each directory's entries in listing order.
class TreeCopy {
public:
    explicit TreeCopy(std::vector<fs::path>& files) : m_files(files) {}

    // Copies what `source` names (links followed) to the new path `target`; false after an ERROR.
    bool copy(const fs::path& source, const fs::path& target) {
        m_source = source.native();
        m_target = target.native();
        std::error_code error;
        const fs::file_status status = fs::status(source, error);
        if (fs::is_directory(status)) {
            return copyDirectory();
        }
        if (error) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, m_target, systemErrorText(error));
            return false;
        }
        return copyFile(status, target.filename().native());
    }

private:
    // Copies the directory at m_source, with everything below it, to m_target; a directory the
    // walk entered before (one mounted below itself) is skipped with a WARNING.
    bool copyDirectory() {
        if (!enterOnce(m_walker, m_source)) {
            return true;
        }
        if (const int made = platform::fs::makeDirectory(m_target); made != 0) {
            TOOL_LOG_ERROR("failed to create path {}: {}\n", m_target, errorText(made));
            return false;
        }
        std::vector<platform::fs::DirEntry> entries;
        if (const int listed = listEntries(m_source, entries); listed != 0) {
            TOOL_LOG_ERROR("failed to list directory {}: {}\n", m_source, errorText(listed));
            return false;
        }
        const size_t sourceLength = m_source.size();
        const size_t targetLength = m_target.size();
        bool copied = true;
        for (const platform::fs::DirEntry& entry : entries) {
            const std::optional<platform::fs::PathComponent> name =
                checkedEntryName(std::string_view(m_source).substr(0, sourceLength), entry.name.text());
            if (!name) {
                continue;
            }
            appendName(m_source, sourceLength, *name);
            appendName(m_target, targetLength, *name);
            if (!copyEntry(entry)) {
                copied = false;
                break;
            }
        }
        m_source.resize(sourceLength);
        m_target.resize(targetLength);
        return copied;
    }

    // Copies one listed entry, whose paths m_source and m_target hold.
    bool copyEntry(const platform::fs::DirEntry& entry) {
        if (entry.isSymlink && entry.kind == platform::fs::Kind::Directory) {
            TOOL_LOG_WARNING("skipped {}: a link to a directory is not copied\n", m_source);
            return true;
        }
        if (entry.kind == platform::fs::Kind::Directory) {
            return copyDirectory();
        }
        std::error_code error;
        const fs::file_status status = fs::status(fs::path(m_source), error);
        if (entry.isSymlink && status.type() == fs::file_type::not_found) {
            TOOL_LOG_WARNING("skipped {}: the link leads to nothing\n", m_source);
            return true;
        }
        if (error) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, m_target, systemErrorText(error));
            return false;
        }
        return copyFile(status, entry.name.text());
    }

    // Copies the file at m_source, named `name`, to m_target.
    bool copyFile(const fs::file_status& status, std::string_view name) {
        int error = 0;
        if (!fs::is_regular_file(status)) {
            // A device, pipe or socket: reading it could block or never end.
            error = ENOTSUP;
        } else {
            error = platform::fs::copyFile(m_source, m_target);
        }
        if (error != 0) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, m_target, errorText(error));
            return false;
        }
        if (fs::path(name).extension().native() == kGeometryExtension) {
            m_files.push_back(fs::path(m_target));
        }
        return true;
    }

    // Cuts `path` back to `length` and joins `name` to it.
    static void appendName(std::string& path, size_t length, const platform::fs::PathComponent& name) {
        path.resize(length);
        platform::fs::appendPath(path, name);
    }

    std::vector<fs::path>& m_files;
    DirectoryWalker m_walker;
    std::string m_source;
    std::string m_target;
};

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
        if (!requireDestinationOutsideSource(source, destination)) {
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
    if (!TreeCopy(files).copy(source, target)) {
        // What was copied is ours alone (the target did not exist): leave nothing half-made.
        fs::remove_all(target, error);
        return std::nullopt;
    }
    return files;
}

bool updateGeometryFile(const fs::path& path) { return ::updateGeometryFile(path.native()); }

} // namespace meshfold
