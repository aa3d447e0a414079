#include "meshfold/modes.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "meshfold/tool.hpp"
#include "platform/file_system.hpp"
#include "platform/text_conversion.hpp"
#include "tool_log.hpp"
#include "tool_paths.hpp"

namespace fs = std::filesystem;

namespace meshfold {

namespace {

constexpr std::string_view kPrimitivesExtension = ".primitives";

// A sorted listing of `directory`; false after an ERROR when it cannot be listed.
bool listDirectory(const fs::path& directory, std::vector<platform::fs::DirEntry>& entries) {
    const int error = platform::fs::listDirectory(directory.native(), entries);
    if (error != 0) {
        TOOL_LOG_ERROR("failed to list directory {}: {}\n", directory.native(),
                       systemErrorText(std::error_code(error, std::generic_category())));
        return false;
    }
    return true;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

// The last "lods" listing taken. The models of one folder share their "lods" directory, and a
// tree walk gathers them one after the other: the directory is listed once for all of them.
struct LodsListing {
    fs::path directory;
    std::vector<platform::fs::DirEntry> entries;
};

// Appends the level-of-detail files of the model found in `lodsDirectory`, in listing order.
// `cache`, when given, keeps the listing for the next model of the walk.
bool appendLodFiles(const fs::path& lodsDirectory, GeometryCompiler::Request& request, LodsListing* cache) {
    fs::file_status status;
    if (!readStatus(lodsDirectory, status)) {
        return false;
    }
    if (!fs::is_directory(status)) {
        return true;
    }
    std::vector<platform::fs::DirEntry> listed;
    if (cache == nullptr || cache->directory != lodsDirectory) {
        if (!listDirectory(lodsDirectory, listed)) {
            return false;
        }
        if (cache != nullptr) {
            cache->directory = lodsDirectory;
            cache->entries = std::move(listed);
        }
    }
    const std::vector<platform::fs::DirEntry>& entries = cache != nullptr ? cache->entries : listed;
    for (const platform::fs::DirEntry& entry : entries) {
        // The name alone decides most entries: its extension (what path::extension takes, a
        // leading dot not counting) and the model name of its stem.
        const std::string_view name = entry.name;
        if (name.size() <= kPrimitivesExtension.size() || !name.ends_with(kPrimitivesExtension)) {
            continue;
        }
        const std::string_view stem = name.substr(0, name.size() - kPrimitivesExtension.size());
        if (GeometryCompiler::splitLodSuffix(stem).first != request.modelName) {
            continue;
        }
        const fs::path candidate = lodsDirectory / entry.name;
        if (isRegularFile(candidate)) {
            request.primitives.push_back(candidate.native());
        }
    }
    return true;
}

// Visits every entry below `directory` depth first in listing order, each directory before its
// contents; linked directories are not entered. `visit` gets the entry's path and its path
// relative to the walk's root; false from it, or a directory that cannot be listed, ends the walk.
template <typename Visit>
bool walkTree(const fs::path& directory, const fs::path& relative, const Visit& visit) {
    std::vector<platform::fs::DirEntry> entries;
    if (!listDirectory(directory, entries)) {
        return false;
    }
    for (const platform::fs::DirEntry& entry : entries) {
        const fs::path path = directory / entry.name;
        const fs::path entryRelative = relative / entry.name;
        if (!visit(path, entryRelative)) {
            return false;
        }
        if (entry.kind == platform::fs::Kind::Directory && !entry.isSymlink && !walkTree(path, entryRelative, visit)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool compileGeometry(const GeometryCompiler::Request& request, const std::string& destination) {
    GeometryCompiler compiler;
    return compiler.compile(request, destination, true, true, true);
}

fs::path toPath(std::u16string_view path) {
    std::string text = platform::toUtf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return fs::path(std::move(text));
}

std::string getModelName(const fs::path& path) { return GeometryCompiler::splitLodSuffix(path.stem().native()).first; }

bool isMainPrimitives(const fs::path& path) {
    return path.extension().native() == kPrimitivesExtension &&
           GeometryCompiler::splitLodSuffix(path.stem().native()).second;
}

namespace {

bool gatherAndCompile(const fs::path& source, const fs::path& destination, const CompileFunction& compile,
                      LodsListing* lodsListing) {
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
        if (!readStatus(candidate, status)) {
            return false;
        }
        if (fs::exists(status)) {
            *field = candidate.native();
        }
    }
    if (!appendLodFiles(directory / "lods", request, lodsListing)) {
        return false;
    }

    for (const std::string& path : request.primitives) {
        TOOL_LOG_INFO("{}\n", path);
    }
    TOOL_LOG_INFO("==> {}\n", destination.native());

    const fs::path destinationDirectory = destination.parent_path();
    if (!destinationDirectory.empty()) {
        std::error_code error;
        fs::create_directories(destinationDirectory, error);
        if (error) {
            TOOL_LOG_ERROR("failed to create path {}: {}", destinationDirectory.native(), systemErrorText(error));
            return false;
        }
    }
    return compile(request, destination.native());
}

} // namespace

bool processModel(const fs::path& source, const fs::path& destination, const CompileFunction& compile) {
    return gatherAndCompile(source, destination, compile, nullptr);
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
    destination /= getDirectoryName(source);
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
    LodsListing lodsListing;
    const bool walked = walkTree(source, fs::path(), [&](const fs::path& path, const fs::path& relative) {
        if (!isMainPrimitives(path) || !isRegularFile(path)) {
            return true;
        }
        ++count;
        const fs::path destination = fs::path(destinationRoot / relative).replace_extension(".geometry");
        return gatherAndCompile(path, destination, compile, &lodsListing);
    });
    if (!walked) {
        return false;
    }
    TOOL_LOG_INFO("Success: {} files generated\n", count);
    return true;
}

} // namespace meshfold
