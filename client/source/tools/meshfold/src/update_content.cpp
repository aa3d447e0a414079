#include "meshfold/update_content.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "geometry_compiler/update_content.hpp"
#include "meshfold/modes.hpp"
#include "meshfold/tool.hpp"
#include "platform/file_system.hpp"
#include "platform/pending_output.hpp"
#include "tool_log.hpp"
#include "tool_paths.hpp"

namespace fs = std::filesystem;

namespace meshfold {

namespace {

constexpr std::string_view kGeometryExtension = ".geometry";

std::string errorText(int error) { return systemErrorText(std::error_code(error, std::generic_category())); }

// How the copy of the source ended.
enum class CopyOutcome { Copied, Refused, Failed };

// A copy of a file or a directory tree whose symbolic links are followed: a linked file is
// copied as the file it names, a linked directory is skipped with a WARNING (following it could
// lead round a loop or out of the source for ever), and so is an entry whose name is not one path
// component and a link to nothing it can reach (a loop of links included), as in every walk. The copy is made inside
// the pending output at `building`, shown in messages under the name `shown` it is to have, and never enters one of the
// walk's output directories (the destination, or the copy itself, mounted inside the source): that is refused. The walk
// keeps one source and one target path for all its levels. The `.geometry` copies that are files are listed in `files`,
// relative to the copy's root, in walk order: depth first, each directory's entries in listing order.
class TreeCopy {
public:
    TreeCopy(const fs::path& source, const fs::path& destination, const DirectoryIdentities& outputs,
             std::vector<std::string>& files)
        : m_sourceRoot(source), m_destination(destination), m_outputs(outputs), m_files(files) {}

    // Copies the directory `source` into the existing directory `building`.
    CopyOutcome copyInto(const std::string& building, const std::string& shown) {
        m_source = m_sourceRoot.native();
        m_target = building;
        m_targetRootLength = building.size();
        m_shown = shown;
        const bool copied = copyDirectory(false);
        return copied ? CopyOutcome::Copied : m_refused ? CopyOutcome::Refused : CopyOutcome::Failed;
    }

private:
    // The target as the user will know it: under the copy's final name.
    std::string shownTarget() const { return m_shown + m_target.substr(m_targetRootLength); }

    // Copies the directory at m_source, with everything below it, to m_target, which it makes
    // (`make`) once the source is listed; a directory the walk entered before (one mounted below
    // itself) is skipped with a WARNING.
    bool copyDirectory(bool make) {
        if (!requireOutsideOutputs(m_outputs, m_source, m_sourceRoot, m_destination)) {
            m_refused = true;
            return false;
        }
        if (!enterOnce(m_walker, m_source)) {
            return true;
        }
        std::vector<platform::fs::DirEntry> entries;
        if (const int listed = listEntries(m_source, entries); listed != 0) {
            TOOL_LOG_ERROR("failed to list directory {}: {}\n", m_source, errorText(listed));
            return false;
        }
        if (const int made = make ? platform::fs::makeDirectory(m_target) : 0; made != 0) {
            TOOL_LOG_ERROR("failed to create path {}: {}\n", shownTarget(), errorText(made));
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
            return copyDirectory(true);
        }
        if (skipUnreachableLink(entry, m_source)) {
            return true;
        }
        std::error_code error;
        const fs::file_status status = fs::status(fs::path(m_source), error);
        if (error) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, shownTarget(), systemErrorText(error));
            return false;
        }
        // A device, pipe or socket is not read: reading it could block or never end.
        const int copied = fs::is_regular_file(status) ? platform::fs::copyFileToNewName(m_source, m_target) : ENOTSUP;
        if (copied != 0) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, shownTarget(), errorText(copied));
            return false;
        }
        if (fs::path(entry.name.text()).extension().native() == kGeometryExtension) {
            m_files.push_back(m_target.substr(m_targetRootLength + 1));
        }
        return true;
    }

    // Cuts `path` back to `length` and joins `name` to it.
    static void appendName(std::string& path, size_t length, const platform::fs::PathComponent& name) {
        path.resize(length);
        platform::fs::appendPath(path, name);
    }

    const fs::path& m_sourceRoot;
    const fs::path& m_destination;
    const DirectoryIdentities& m_outputs;
    std::vector<std::string>& m_files;
    DirectoryWalker m_walker;
    std::string m_source;
    std::string m_target;
    size_t m_targetRootLength = 0;
    std::string m_shown;
    bool m_refused = false;
};

// Copies the source file or tree into `output`, a pending output made for `target`
// (destination/<name of the source>), after the checks of the arguments. `files` gets the
// copied `.geometry` files relative to the copy's root (an empty path for a single file).
CopyOutcome copySource(const Args& args, platform::fs::PendingOutput& output, fs::path& target,
                       std::vector<std::string>& files) {
    const fs::path source = toPath(args.srcPath);
    const fs::path destination = toPath(args.dstPath);
    fs::file_status sourceStatus;
    fs::file_status destinationStatus;
    if (!readStatus(source, sourceStatus) || !readStatus(destination, destinationStatus) ||
        !requireDirectoryExists(destination, destinationStatus)) {
        return CopyOutcome::Refused;
    }

    // The source's own name, also for "." or a path with a trailing separator.
    const std::string name = getDirectoryName(source);
    target = destination / name;
    std::error_code error;
    const fs::file_status targetStatus = fs::symlink_status(target, error);
    // Refused early when something is there already; the copy's publication refuses in the
    // same step as it takes the name, whatever appears meanwhile.
    if (fs::exists(targetStatus) || !fs::status_known(targetStatus) || name.empty()) {
        TOOL_LOG_ERROR("the output directory already has the file/directory {} inside of it\n", name);
        return CopyOutcome::Refused;
    }

    if (args.tree) {
        if (!fs::is_directory(sourceStatus)) {
            TOOL_LOG_ERROR("{} must be a directory\n", name);
            return CopyOutcome::Refused;
        }
        // A destination inside the source would be copied into itself, level upon level.
        if (!requireDestinationOutsideSource(source, destination)) {
            return CopyOutcome::Refused;
        }
    } else {
        if (fs::is_directory(sourceStatus)) {
            TOOL_LOG_ERROR("{} must be a file\n", name);
            return CopyOutcome::Refused;
        }
        if (source.extension().native() != kGeometryExtension) {
            TOOL_LOG_ERROR("expected the src file to have a '.geometry' extension {}\n", source.native());
            return CopyOutcome::Refused;
        }
    }

    const auto kind =
        args.tree ? platform::fs::PendingOutput::Kind::Directory : platform::fs::PendingOutput::Kind::File;
    if (const int made = output.create(target.native(), kind); made != 0) {
        TOOL_LOG_ERROR("failed to create path {}: {}\n", target.native(), errorText(made));
        return CopyOutcome::Failed;
    }
    if (!args.tree) {
        // A device, pipe or socket is not read: reading it could block or never end.
        const int copied =
            fs::is_regular_file(sourceStatus) ? platform::fs::copyFileInto(source.native(), output) : ENOTSUP;
        if (copied != 0) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", source.native(), target.native(), errorText(copied));
            return CopyOutcome::Failed;
        }
        files.emplace_back();
        return CopyOutcome::Copied;
    }
    // The walk must meet neither the destination nor the copy being made.
    DirectoryIdentities outputs;
    if (!outputs.add(destination) || !outputs.add(output.path())) {
        return CopyOutcome::Failed;
    }
    return TreeCopy(source, destination, outputs, files).copyInto(output.path(), target.native());
}

} // namespace

int runUpdateContent(const Args& args, const UpdateFunction& update) {
    // The copy is made and rewritten under a temporary name and put in place whole, only where
    // nothing is: a partial or plain copy never stands under the target's name, and a failed or
    // interrupted run leaves nothing.
    platform::fs::PendingOutput output;
    fs::path target;
    std::vector<std::string> files;
    switch (copySource(args, output, target, files)) {
    case CopyOutcome::Copied:
        break;
    case CopyOutcome::Refused:
        return kExitBadArgument;
    case CopyOutcome::Failed:
        return kExitFailed;
    }
    if (const int closed = output.closeStream(); closed != 0) {
        TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", toPath(args.srcPath).native(), target.native(),
                       errorText(closed));
        return kExitFailed;
    }
    const fs::path building(output.path());
    for (const std::string& file : files) {
        if (!update(file.empty() ? building : building / file, file.empty() ? target : target / file)) {
            return kExitFailed;
        }
    }
    if (const int published = output.publish(platform::fs::PendingOutput::Publication::UnderAFreeName);
        published != 0) {
        if (published == EEXIST) {
            TOOL_LOG_ERROR("the output directory already has the file/directory {} inside of it\n",
                           target.filename().native());
            return kExitBadArgument;
        }
        TOOL_LOG_ERROR("failed to create path {}: {}\n", target.native(), errorText(published));
        return kExitFailed;
    }
    return kExitSuccess;
}

bool updateGeometryFile(const fs::path& path, const fs::path& shown) {
    return ::updateGeometryFile(path.native(), shown.native());
}

} // namespace meshfold
