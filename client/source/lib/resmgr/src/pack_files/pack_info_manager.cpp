#include "resmgr/pack_files/pack_info_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "platform/file_system.hpp"
#include "platform/stdio_files.hpp"
#include "platform/path_component.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"

namespace pfs {
namespace {
using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool isAbsolute(std::u16string_view path) {
    return (!path.empty() && isSeparator(path.front())) || (path.size() >= 2 && path[1] == u':');
}

// File-system path joining: a separator goes between the parts where the left one has none; an
// absolute right part replaces the left one. Nothing is normalised.
std::u16string joinPath(std::u16string_view left, std::u16string_view right) {
    if (left.empty() || isAbsolute(right))
        return std::u16string(right);
    std::u16string joined(left);
    if (!isSeparator(joined.back()))
        joined.push_back(u'/');
    joined.append(right);
    return joined;
}

// The lexical normal form: "." segments and each segment followed by ".." removed, with
// backslashes as separators; none (with an ERROR) for a path that has no exact UTF-8 form.
std::optional<std::u16string> lexicallyNormal(std::u16string_view path) {
    std::string utf8;
    if (!ZQUtil::systemPathOf(path, utf8))
        return std::nullopt;
    std::string normal = std::filesystem::path(platform::nativePath(utf8)).lexically_normal().generic_string();
    std::replace(normal.begin(), normal.end(), '/', '\\');
    std::u16string wide;
    if (!ZQUtil::widePathOf(normal, wide))
        return std::nullopt;
    return wide;
}

// Opens an existing file to learn its size; false when it cannot be opened.
bool packageSize(const std::u16string& path, std::uint64_t& size) {
    std::string utf8;
    if (!ZQUtil::systemPathOf(path, utf8))
        return false;
    std::FILE* file = platform::openFileShared(utf8, "rb");
    if (file == nullptr)
        return false;
    std::int64_t end = -1;
    if (platform::fs::seekFile(file, 0, SEEK_END) == 0)
        end = platform::fs::tellFile(file);
    std::fclose(file);
    size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    return true;
}
} // namespace

std::pair<std::uint64_t, std::string> makePackageName(std::string_view base, std::uint32_t number) {
    std::string name = PackInfoManager::getFileName(fmt::format("{}_{:04}.pkg", base, number));
    return {evalResourceID(name).value, std::move(name)};
}

PackInfoManager::PackInfoManager(IPackFileSystemIndex* index, std::uint64_t packSizeLimit, std::string packsPath)
    : index_(index), packsPath_(std::move(packsPath)), packSizeLimit_(packSizeLimit) {}

std::string PackInfoManager::getFileName(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

bool PackInfoManager::init() {
    // Every path on the way is converted exactly or refused: a look-alike pack is never opened.
    std::u16string widePacksPath;
    std::string packsDirectory;
    if (!ZQUtil::widePathOf(packsPath_, widePacksPath) ||
        !ZQUtil::systemPathOf(joinPath(index_->getPath(), widePacksPath), packsDirectory)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't open the packs of '{}'.\n", packsPath_);
        return false;
    }
    for (const auto& [volumeName, id] : index_->getVolumes()) {
        std::string name = getFileName(volumeName);
        // The name's file-name part is joined to the packs directory: it must name a file there.
        const char* problem = nullptr;
        const std::optional<platform::fs::PathComponent> checked = platform::fs::PathComponent::check(name, &problem);
        if (!checked) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't open pack '{}': its name {}.\n", volumeName, problem);
            return false;
        }
        const std::string narrowPath = platform::fs::joinPath(packsDirectory, *checked);
        std::u16string path;
        std::uint64_t size = 0;
        if (!ZQUtil::widePathOf(narrowPath, path) || !packageSize(path, size)) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Can't open pack {}.\n", narrowPath);
            return false;
        }
        packs_.push_back(PackInfo{std::move(path), std::move(name), size, id.value});
        ++nextPackNumber_;
    }
    return true;
}

const PackInfo* PackInfoManager::registerNewPack() {
    auto [id, name] = makePackageName(index_->getName(), nextPackNumber_);
    logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "Registering new pack {}\n", name);
    std::u16string widePacksPath;
    std::u16string wideName;
    std::optional<std::u16string> path;
    std::string narrowPath;
    if (ZQUtil::widePathOf(packsPath_, widePacksPath) && ZQUtil::widePathOf(name, wideName))
        path = lexicallyNormal(joinPath(joinPath(index_->getPath(), widePacksPath), wideName));
    if (!path || !ZQUtil::systemPathOf(*path, narrowPath)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Cannot create the new pack {}\n", name);
        return nullptr;
    }
    // A new pack takes a name nothing has: a file already there (another index's pack, a file
    // left by an earlier run) is never emptied, and the pack is not registered.
    std::FILE* file = platform::openFileShared(narrowPath, "wxb");
    if (file == nullptr || std::fclose(file) != 0) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Cannot create the new pack {}\n", name);
        return nullptr;
    }
    index_->addVolume(ResourceID{id}, name);
    ++nextPackNumber_;
    return &packs_.emplace_back(PackInfo{std::move(*path), std::move(name), 0, id});
}

const std::u16string* PackInfoManager::getPackPath(std::uint64_t id) const {
    const PackInfo* info = getPackInfo(id);
    return info != nullptr ? &info->path : nullptr;
}

const PackInfo* PackInfoManager::getPackInfo(std::uint64_t id) const {
    const auto found = std::find_if(packs_.begin(), packs_.end(), [id](const PackInfo& info) { return info.id == id; });
    return found != packs_.end() ? &*found : nullptr;
}

const PackInfo* PackInfoManager::getLastPack() const { return packs_.empty() ? nullptr : &packs_.back(); }

} // namespace pfs
