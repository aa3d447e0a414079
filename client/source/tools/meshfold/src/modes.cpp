#include "meshfold/modes.hpp"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <system_error>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "meshfold/tool.hpp"
#include "platform/file_system.hpp"
#include "platform/pending_output.hpp"
#include "platform/text_conversion.hpp"
#include "tool_log.hpp"
#include "tool_paths.hpp"

namespace fs = std::filesystem;

namespace meshfold {

namespace {

constexpr std::string_view kPrimitivesExtension = ".primitives";

// A sorted listing of `directory`; false after an ERROR when it cannot be listed.
bool listOrReport(const std::string& directory, std::vector<platform::fs::DirEntry>& entries) {
    const int error = listEntries(directory, entries);
    if (error != 0) {
        TOOL_LOG_ERROR("failed to list directory {}: {}\n", directory,
                       systemErrorText(std::error_code(error, std::generic_category())));
        return false;
    }
    return true;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

// A "lods" directory's listing, indexed once by the model name of each level-of-detail file in
// it: a model's files are found without reading the other entries again.
struct LodsIndex {
    std::vector<platform::fs::DirEntry> entries;
    // The positions in `entries` of each model's ".primitives" files, in listing order.
    std::unordered_map<std::string, std::vector<size_t>> byModel;
};

// The "lods" indexes a tree walk keeps, by directory: one for each folder on the way from the
// root to where the walk is, each dropped when the walk leaves its folder. The models of a folder
// share its "lods" directory, and it is listed once for all of them however they interleave with
// the folder's subfolders.
using LodsIndexes = std::unordered_map<std::string, LodsIndex>;

// Where the level-of-detail files of the model whose main file is `mainFile` lie.
fs::path lodsBeside(const fs::path& mainFile) { return mainFile.parent_path() / "lods"; }

// Lists and indexes `lodsDirectory`; an index without entries when it is no directory. False
// after an ERROR.
bool indexLods(const fs::path& lodsDirectory, LodsIndex& index) {
    fs::file_status status;
    if (!readDerivedStatus(lodsDirectory, status)) {
        return false;
    }
    if (!fs::is_directory(status)) {
        return true;
    }
    if (!listOrReport(lodsDirectory.native(), index.entries)) {
        return false;
    }
    for (size_t i = 0; i < index.entries.size(); ++i) {
        // The name alone decides: its extension (what path::extension takes, a leading dot not
        // counting) and the model name of its stem.
        const std::string_view name = index.entries[i].name.text();
        if (name.size() <= kPrimitivesExtension.size() || !name.ends_with(kPrimitivesExtension)) {
            continue;
        }
        const std::string_view stem = name.substr(0, name.size() - kPrimitivesExtension.size());
        index.byModel[GeometryCompiler::splitLodSuffix(stem).first].push_back(i);
    }
    return true;
}

// Appends the level-of-detail files of the model found in `lodsDirectory`, in listing order.
// `indexes`, when given, keeps the directory's index for the next models of the walk.
bool appendLodFiles(const fs::path& lodsDirectory, GeometryCompiler::Request& request, LodsIndexes* indexes) {
    LodsIndex own;
    const LodsIndex* index = &own;
    if (indexes == nullptr) {
        if (!indexLods(lodsDirectory, own)) {
            return false;
        }
    } else if (const auto found = indexes->find(lodsDirectory.native()); found != indexes->end()) {
        index = &found->second;
    } else {
        LodsIndex made;
        if (!indexLods(lodsDirectory, made)) {
            return false;
        }
        index = &indexes->emplace(lodsDirectory.native(), std::move(made)).first->second;
    }
    const auto model = index->byModel.find(request.modelName);
    if (model == index->byModel.end()) {
        return true;
    }
    for (const size_t position : model->second) {
        const platform::fs::DirEntry& entry = index->entries[position];
        const std::optional<platform::fs::PathComponent> checked =
            checkedEntryName(lodsDirectory.native(), entry.name.text());
        if (!checked) {
            continue;
        }
        std::string candidate = platform::fs::joinPath(lodsDirectory.native(), *checked);
        if (isRegularFile(candidate)) {
            request.primitives.push_back(std::move(candidate));
        }
    }
    return true;
}

// Visits every entry below the directory `path` depth first in listing order, each directory
// before its contents; linked directories are not entered, nor is a directory the walk entered
// before (a directory mounted below itself), which is skipped with a WARNING, and an entry whose
// name is not one path component, or a link to nothing it can reach (a loop of links included), is
// skipped with a WARNING. The walk keeps one path text for all
// its levels: it appends an entry's name on the way down and cuts it off again on the way up, so
// a deep tree costs one path, not a path per level. `visit` gets the entry, that path (the
// entry's) and where the part relative to the walk's root starts in it; false from it, or a
// directory that cannot be listed, ends the walk. `leave` gets each directory's path once the
// walk is done with it. `outputs` are the directories the walk must not meet (where its outputs
// go): meeting one ends it after an ERROR that the source holds a folder the run writes into.
struct WalkOutputs {
    const DirectoryIdentities& identities;
    const fs::path& source;
};

template <typename Visit, typename Leave>
bool walkTree(std::string& path, size_t relativeStart, const Visit& visit, const Leave& leave,
              const WalkOutputs& outputs, DirectoryWalker& walker) {
    if (!requireWalkOutsideOutputs(outputs.identities, path, outputs.source)) {
        return false;
    }
    if (!enterOnce(walker, path)) {
        return true;
    }
    std::vector<platform::fs::DirEntry> entries;
    if (!listOrReport(path, entries)) {
        return false;
    }
    const size_t directoryLength = path.size();
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    const size_t entryStart = path.size();
    if (relativeStart > entryStart) {
        relativeStart = entryStart; // the root itself: relative paths start with its entries
    }
    bool walked = true;
    for (const platform::fs::DirEntry& entry : entries) {
        const std::optional<platform::fs::PathComponent> name =
            checkedEntryName(std::string_view(path).substr(0, directoryLength), entry.name.text());
        if (!name) {
            continue;
        }
        path.resize(entryStart);
        platform::fs::appendPath(path, *name);
        if (skipUnreachableLink(entry, path)) {
            continue;
        }
        if (!visit(entry, std::as_const(path), relativeStart) ||
            (entry.kind == platform::fs::Kind::Directory && !entry.isSymlink &&
             !walkTree(path, relativeStart, visit, leave, outputs, walker))) {
            walked = false;
            break;
        }
    }
    path.resize(directoryLength);
    leave(std::as_const(path));
    return walked;
}

// The part of `relative` before its last '/', or "" when it has none.
std::string_view parentOf(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

} // namespace

bool compileGeometry(const GeometryCompiler::Request& request, const platform::fs::OutputPlace& destination) {
    GeometryCompiler compiler;
    return compiler.compile(request, destination, true, true, true);
}

fs::path toPath(std::u16string_view path) {
    // The paths come from the command line as exact forms of its UTF-8 text, so each has its exact
    // UTF-8 form back; one without (an unpaired surrogate) is the empty path, which names no file,
    // never a look-alike.
    std::string text = platform::exactUtf8(path).value_or(std::string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return fs::path(std::move(text));
}

std::string getModelName(const fs::path& path) { return GeometryCompiler::splitLodSuffix(path.stem().native()).first; }

bool isMainPrimitives(const fs::path& path) {
    return path.extension().native() == kPrimitivesExtension &&
           GeometryCompiler::splitLodSuffix(path.stem().native()).second;
}

namespace {

// Where a model's `.geometry` file goes: the file `file`, whose folders `folders` ('/'-separated)
// are made below the existing directory `base` without following a link. In tree mode
// (`linkedFileRefused`) the file itself must not be a link either: nothing below the destination
// root is written through one; nor is anything written through a directory of the source tree
// (`source`, whose directories are `sourceDirectories`), wherever it is mounted, nor through a
// folder below the tree's root (the first of `folders`) on another mount than the root: each
// folder is checked by identity as it is opened, and joins `outputs`, the folders the walk of the
// source must never enter.
struct Output {
    const fs::path& file;
    const fs::path& base;
    std::string_view folders;
    bool linkedFileRefused = false;
    const fs::path* source = nullptr;
    const DirectoryIdentities* sourceDirectories = nullptr;
    DirectoryIdentities* outputs = nullptr;
};

// The admission of a tree's output folders, asked for the base, the tree's root and each folder
// below it in turn: none is a directory of the source (known before the walk), and every folder
// below the root is on the root's mount, so no directory mounted there (one of the source, one
// it gained during the run included) is written through. Each folder admitted joins the outputs.
class TreeFolderAdmission {
public:
    TreeFolderAdmission(const DirectoryIdentities& sourceDirectories, DirectoryIdentities& outputs)
        : m_sourceDirectories(sourceDirectories), m_outputs(outputs) {}

    bool operator()(const platform::fs::DirectoryId& opened) {
        const size_t level = m_level++;
        if (m_sourceDirectories.holds(opened)) {
            return false;
        }
        if (level == 1) {
            m_root = opened;
        } else if (level > 1 && !(m_root && m_root->sameMount(opened))) {
            return false;
        }
        m_outputs.add(opened);
        return true;
    }

private:
    const DirectoryIdentities& m_sourceDirectories;
    DirectoryIdentities& m_outputs;
    size_t m_level = 0;
    std::optional<platform::fs::DirectoryId> m_root;
};

// Makes the output's folders and opens the last one into `directory`, each checked as it is
// opened; in tree mode the output's name there must be no link, read through that handle. False
// after an ERROR.
bool prepareOutput(const Output& output, const platform::fs::PathComponent& name,
                   platform::fs::CheckedDirectory& directory) {
    size_t failedLength = 0;
    const int error = platform::fs::makeDirectoriesBelow(
        output.base.native(), output.folders, directory, &failedLength,
        output.sourceDirectories == nullptr || output.outputs == nullptr
            ? platform::fs::DirectoryAdmission()
            : platform::fs::DirectoryAdmission(TreeFolderAdmission(*output.sourceDirectories, *output.outputs)));
    if (error != 0) {
        const fs::path failed = failedLength == 0 ? output.base : output.base / output.folders.substr(0, failedLength);
        if (error == EXDEV && output.source != nullptr) {
            TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", failed.native(),
                           output.source->native());
            return false;
        }
        TOOL_LOG_ERROR("failed to create path {}: {}", failed.native(),
                       error == ELOOP ? std::string("a symbolic link, and nothing is created or written through one")
                                      : systemErrorText(std::error_code(error, std::generic_category())));
        return false;
    }
    if (output.linkedFileRefused && directory.holdsLink(name)) {
        TOOL_LOG_ERROR("the destination {} is a symbolic link, and nothing is written through one\n",
                       output.file.native());
        return false;
    }
    return true;
}

bool gatherAndCompile(const fs::path& source, const Output& output, const CompileFunction& compile,
                      LodsIndexes* lodsIndexes) {
    GeometryCompiler::Request request;
    request.primitives.push_back(source.native());
    request.modelName = source.stem().native();

    const fs::path directory = source.parent_path();
    const std::pair<const char*, std::string*> companions[] = {
        {".collision", &request.collision},
        {".armor", &request.armor},
        {".armorvisual", &request.armorVisual},
    };
    for (const auto& [extension, field] : companions) {
        const fs::path candidate = directory / (request.modelName + extension);
        fs::file_status status;
        if (!readDerivedStatus(candidate, status)) {
            return false;
        }
        if (fs::exists(status)) {
            *field = candidate.native();
        }
    }
    if (!appendLodFiles(lodsBeside(source), request, lodsIndexes)) {
        return false;
    }

    for (const std::string& path : request.primitives) {
        TOOL_LOG_INFO("{}\n", path);
    }
    TOOL_LOG_INFO("==> {}\n", output.file.native());

    const std::optional<platform::fs::PathComponent> name =
        platform::fs::PathComponent::check(output.file.filename().native());
    if (!name) {
        TOOL_LOG_ERROR("the destination {} does not end in a file name\n", output.file.native());
        return false;
    }
    platform::fs::CheckedDirectory folder;
    if (!prepareOutput(output, *name, folder)) {
        return false;
    }
    return compile(request,
                   platform::fs::OutputPlace{folder, *name,
                                             output.linkedFileRefused ? platform::fs::AtALink::Refuse
                                                                      : platform::fs::AtALink::WriteWhatItNames,
                                             output.file.native()});
}

} // namespace

bool processModel(const fs::path& source, const fs::path& destination, const CompileFunction& compile) {
    // The folders that exist are taken as they are (the destination given on the command line may
    // be reached through a link); the missing ones are made below the nearest existing one.
    const fs::path directory = destination.parent_path();
    fs::path base = directory;
    std::error_code error;
    while (!base.empty() && !fs::exists(fs::symlink_status(base, error)) && base.has_relative_path()) {
        base = base.parent_path();
    }
    const std::string folders = base.empty() ? directory.native() : directory.lexically_relative(base).native();
    return gatherAndCompile(source, Output{destination, base, folders == "." ? std::string_view() : folders}, compile,
                            nullptr);
}

bool prepareTreeDestination(const fs::path& source, fs::path& destination) {
    fs::file_status sourceStatus;
    fs::file_status destinationStatus;
    if (!readStatus(source, sourceStatus) || !readStatus(destination, destinationStatus)) {
        return false;
    }
    if (!requireDirectoryExists(source, sourceStatus)) {
        return false;
    }
    if (fs::is_regular_file(destinationStatus)) {
        TOOL_LOG_ERROR("path {} is existed file (must be directory to place result)", destination.native());
        return false;
    }
    // The converted tree goes next to the source, never into it: a source tree could otherwise
    // supply the folders (links among them) that the outputs are written through.
    if (!requireDestinationOutsideSource(source, destination)) {
        return false;
    }
    const fs::path root = destination / getDirectoryName(source);
    std::error_code error;
    const fs::file_status rootStatus = fs::symlink_status(root, error);
    if (fs::is_symlink(rootStatus)) {
        TOOL_LOG_ERROR("the destination directory {} is a symbolic link, and nothing is written through one\n",
                       root.native());
        return false;
    }
    // The root may hold the source as well as lie in it: either way the outputs would be written
    // into the tree being read.
    if (fs::is_directory(rootStatus) && !requireSeparateTrees(source, root)) {
        return false;
    }
    // Nor may either be one of the source's own directories, whatever path leads to it (a mount
    // of one of them, met nowhere on the way up from the destination): decided from the source's
    // directories before anything is written.
    const DirectoryIdentities sourceDirectories = directoriesOfTree(source);
    if (!requireOutsideOutputs(sourceDirectories, destination.native(), source, destination) ||
        (fs::is_directory(rootStatus) && !requireOutsideOutputs(sourceDirectories, root.native(), source, root))) {
        return false;
    }
    destination = root;
    return true;
}

std::string getDirectoryName(const fs::path& path) {
    RQ_ASSERT(!path.empty());
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // Windows' absolute form has no "." or ".." components; take the same form here.
    absolute = absolute.lexically_normal();
    fs::path name = absolute.filename();
    if (name.empty()) {
        name = absolute.parent_path().filename();
    }
    return name.native();
}

bool processTree(const fs::path& source, const fs::path& destinationRoot, const CompileFunction& compile) {
    size_t count = 0;
    LodsIndexes lodsIndexes;
    // The outputs' folders are made from the root's parent down, so the root is checked too.
    const fs::path base = destinationRoot.parent_path();
    const std::string rootName = destinationRoot.filename().native();
    std::string folders;
    std::string path = source.native();
    DirectoryWalker walker;
    // The walk never meets where the outputs go: the destination's directory, or the root when it
    // is there already (a mount of either inside the source).
    DirectoryIdentities outputs;
    std::error_code error;
    if (!outputs.add(base) || (fs::is_directory(fs::status(destinationRoot, error)) && !outputs.add(destinationRoot))) {
        return false;
    }
    // No output is written through a directory of the source, one mounted in the destination
    // included, nor through a folder on another mount than the tree's root: each output folder is
    // checked as it is opened, written through the handle that was checked, and joins the outputs
    // the walk never enters.
    const DirectoryIdentities sourceDirectories = directoriesOfTree(source);
    if (sourceDirectories.holds(base.native()) || sourceDirectories.holds(destinationRoot.native())) {
        TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destinationRoot.native(),
                       source.native());
        return false;
    }
    const bool walked = walkTree(
        path, std::string::npos,
        [&](const platform::fs::DirEntry& entry, const std::string& entryPath, size_t relativeStart) {
            if (!isMainPrimitives(entry.name.text())) {
                return true;
            }
            const fs::path file(entryPath);
            if (!isRegularFile(file)) {
                return true;
            }
            ++count;
            const std::string_view relative = std::string_view(entryPath).substr(relativeStart);
            const fs::path destination = fs::path(destinationRoot / relative).replace_extension(".geometry");
            folders.assign(rootName).append("/").append(parentOf(relative));
            return gatherAndCompile(file,
                                    Output{destination, base, folders, true, &source, &sourceDirectories, &outputs},
                                    compile, &lodsIndexes);
        },
        [&](const std::string& directory) { lodsIndexes.erase(lodsBeside(fs::path(directory) / "-").native()); },
        WalkOutputs{outputs, source}, walker);
    if (!walked) {
        return false;
    }
    TOOL_LOG_INFO("Success: {} files generated\n", count);
    return true;
}

} // namespace meshfold
