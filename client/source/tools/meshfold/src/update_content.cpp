#include "meshfold/update_content.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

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
// the pending output whose directory is `building`, shown in messages under the name `shown` it is to have, and never
// enters one of the walk's output directories (the destination, or the copy itself, mounted inside the source): that is
// refused. Every folder of the copy is made and written through the handle of its parent, opened as it was made, never
// by a path again. Each `.geometry` copy that is a file is rewritten through `update` as soon as it is copied, in walk
// order: depth first, each directory's entries in listing order. The walk keeps one source path and one shown target
// path for all its levels.
class TreeCopy {
public:
    TreeCopy(const fs::path& source, DirectoryIdentities& outputs, const platform::fs::DirectoryId& copyRoot,
             const UpdateFunction& update)
        : m_sourceRoot(source), m_outputs(outputs), m_copyRoot(copyRoot), m_update(update) {}

    // Copies the directory `source` into the existing directory `building`.
    CopyOutcome copyInto(const platform::fs::CheckedDirectory& building, const std::string& shown) {
        m_source = m_sourceRoot.native();
        m_target = shown;
        const bool copied = copyDirectory(building, nullptr);
        return copied ? CopyOutcome::Copied : m_refused ? CopyOutcome::Refused : CopyOutcome::Failed;
    }

private:
    // The target as the user will know it: under the copy's final name.
    const std::string& shownTarget() const { return m_target; }

    // Copies the directory at m_source, with everything below it, into `into`, or into its
    // entry `name`, which it makes once the source is listed and opens as it makes it; a directory
    // the walk entered before (one mounted below itself) is skipped with a WARNING.
    bool copyDirectory(const platform::fs::CheckedDirectory& parent, const platform::fs::PathComponent* name) {
        if (!requireWalkOutsideOutputs(m_outputs, m_source, m_sourceRoot)) {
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
        platform::fs::CheckedDirectory made;
        if (name != nullptr) {
            int error = ::mkdirat(parent.descriptor(), name->text().c_str(), 0777) == 0 ? 0 : errno;
            if (error == 0) {
                error = parent.openBelow(*name, made);
            }
            if (error != 0) {
                TOOL_LOG_ERROR("failed to create path {}: {}\n", shownTarget(), errorText(error));
                return false;
            }
            // The folder as opened is one of the copy's (on the copy's mount, so nothing mounted
            // there meanwhile), and the walk of the source never enters it, wherever it is
            // mounted later.
            std::optional<platform::fs::DirectoryId> identity;
            error = platform::fs::DirectoryId::ofOpened(made.descriptor(), identity);
            if (error != 0) {
                TOOL_LOG_ERROR("failed to create path {}: {}\n", shownTarget(), errorText(error));
                return false;
            }
            if (!identity->sameMount(m_copyRoot)) {
                TOOL_LOG_ERROR("failed to create path {}: another file system is mounted there\n", shownTarget());
                m_refused = true;
                return false;
            }
            m_outputs.add(*identity);
        }
        const platform::fs::CheckedDirectory& into = name != nullptr ? made : parent;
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
            if (!copyEntry(into, *name, entry)) {
                copied = false;
                break;
            }
        }
        m_source.resize(sourceLength);
        m_target.resize(targetLength);
        return copied;
    }

    // Copies one listed entry, whose paths m_source and m_target hold, to the entry `name` of `into`.
    bool copyEntry(const platform::fs::CheckedDirectory& into, const platform::fs::PathComponent& name,
                   const platform::fs::DirEntry& entry) {
        if (entry.isSymlink && entry.kind == platform::fs::Kind::Directory) {
            TOOL_LOG_WARNING("skipped {}: a link to a directory is not copied\n", m_source);
            return true;
        }
        if (entry.kind == platform::fs::Kind::Directory) {
            return copyDirectory(into, &name);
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
        const platform::fs::OutputPlace place{into, name, platform::fs::AtALink::Refuse, m_target};
        const int copied = fs::is_regular_file(status) ? platform::fs::copyFileToNewName(m_source, place) : ENOTSUP;
        if (copied != 0) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", m_source, shownTarget(), errorText(copied));
            return false;
        }
        return fs::path(entry.name.text()).extension().native() != kGeometryExtension || m_update(place);
    }

    // Cuts `path` back to `length` and joins `name` to it.
    static void appendName(std::string& path, size_t length, const platform::fs::PathComponent& name) {
        path.resize(length);
        platform::fs::appendPath(path, name);
    }

    const fs::path& m_sourceRoot;
    DirectoryIdentities& m_outputs;
    const platform::fs::DirectoryId& m_copyRoot;
    const UpdateFunction& m_update;
    DirectoryWalker m_walker;
    std::string m_source;
    std::string m_target;
    bool m_refused = false;
};

// Copies the source file or tree into `output`, a pending output made for `target`
// (destination/<name of the source>) in the destination's directory, opened once into
// `destinationDirectory` after the checks of the arguments, and rewrites each `.geometry` copy
// through `update`. `entry` gets the source's name, the one the copy takes in the destination.
CopyOutcome copySource(const Args& args, const UpdateFunction& update, platform::fs::PendingOutput& output,
                       platform::fs::CheckedDirectory& destinationDirectory, fs::path& target,
                       std::optional<platform::fs::PathComponent>& entry) {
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
    entry = platform::fs::PathComponent::check(name);
    if (!entry) {
        TOOL_LOG_ERROR("{} is not a name the copy can take in the output directory\n", name);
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

    // A file is copied and rewritten inside a directory of its own, under the file's name there,
    // and only that finished file is published from it; a tree is the directory itself.
    int made = platform::fs::CheckedDirectory::open(destination.native(), destinationDirectory);
    if (made == 0) {
        made = output.create(destinationDirectory, *entry, platform::fs::PendingOutput::Kind::Directory);
    }
    if (made != 0) {
        TOOL_LOG_ERROR("failed to create path {}: {}\n", target.native(), errorText(made));
        return CopyOutcome::Failed;
    }
    platform::fs::CheckedDirectory root;
    std::optional<platform::fs::DirectoryId> rootIdentity;
    const std::optional<platform::fs::PathComponent> building = platform::fs::PathComponent::check(output.path());
    int opened = building ? destinationDirectory.openBelow(*building, root) : EINVAL;
    if (opened == 0) {
        opened = platform::fs::DirectoryId::ofOpened(root.descriptor(), rootIdentity);
    }
    if (opened != 0) {
        TOOL_LOG_ERROR("failed to create path {}: {}\n", target.native(), errorText(opened));
        return CopyOutcome::Failed;
    }
    if (!args.tree) {
        // A device, pipe or socket is not read: reading it could block or never end.
        const platform::fs::OutputPlace place{root, *entry, platform::fs::AtALink::Refuse, target.native()};
        const int copied =
            fs::is_regular_file(sourceStatus) ? platform::fs::copyFileToNewName(source.native(), place) : ENOTSUP;
        if (copied != 0) {
            TOOL_LOG_ERROR("failed to copy {} to {}: {}\n", source.native(), target.native(), errorText(copied));
            return CopyOutcome::Failed;
        }
        return update(place) ? CopyOutcome::Copied : CopyOutcome::Failed;
    }
    // The walk must meet neither the destination nor the copy being made, which it writes through
    // the handle of the copy's directory.
    DirectoryIdentities outputs;
    if (!outputs.add(destination)) {
        return CopyOutcome::Failed;
    }
    outputs.add(*rootIdentity);
    return TreeCopy(source, outputs, *rootIdentity, update).copyInto(root, target.native());
}

} // namespace

int runUpdateContent(const Args& args, const UpdateFunction& update) {
    // The copy is made and rewritten under a temporary name and put in place whole, only where
    // nothing is: a partial or plain copy never stands under the target's name, and a failed or
    // interrupted run leaves nothing.
    platform::fs::CheckedDirectory destinationDirectory;
    platform::fs::PendingOutput output;
    fs::path target;
    std::optional<platform::fs::PathComponent> entry;
    switch (copySource(args, update, output, destinationDirectory, target, entry)) {
    case CopyOutcome::Copied:
        break;
    case CopyOutcome::Refused:
        return kExitBadArgument;
    case CopyOutcome::Failed:
        return kExitFailed;
    }
    if (const int published = args.tree ? output.publish(platform::fs::PendingOutput::Publication::UnderAFreeName)
                                        : output.publishEntry(*entry);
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

bool updateGeometryFile(const platform::fs::OutputPlace& place) { return ::updateGeometryFile(place); }

} // namespace meshfold
