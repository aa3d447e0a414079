// The paths configuration of a file-systems manager: "Paths" lists of "Path" entries (directories,
// pack file systems, the directory of downloadable content) and nested "Paths" nodes, limited by
// realm and, in safe mode, by a signature of each entry's path.
#include <algorithm>
#include <cctype>
#include <string>

#include "cstdrq/guard.hpp"
#include "cstdrq/md5.hpp"
#include "file_system_log.hpp"
#include "file_system_paths.hpp"
#include "mount_table.hpp"
#include "paths_signing_salt.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/file_systems_manager.hpp"

using resmgr::fs_detail::CATEGORY_OTHER;
using resmgr::fs_detail::logFs;
using resmgr::fs_detail::standartizePath;

namespace {
constexpr const char* PATHS = "Paths";
constexpr const char* PATH = "Path";

// The signature of a path is the last five hexadecimal digits, in lower case, of the MD5 digest
// of the salt followed by the path as the entry holds it. A signature that cannot be checked (the
// system's cryptography library makes no MD5 digest, or memory ran out) is not accepted.
bool checkSignature(const std::string& path, const std::string& key) {
    if (key.empty())
        return false;
    MD5 md5;
    md5.append(resmgr::fs_detail::PATHS_SIGNING_SALT, sizeof(resmgr::fs_detail::PATHS_SIGNING_SALT) - 1);
    md5.append(path.data(), path.size());
    MD5::Digest digest;
    if (!md5.getDigest(digest)) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER,
              "[SAFEMODE]: the signature of path {} cannot be checked: no MD5 digest could be made ({})\n", path,
              md5.failure());
        return false;
    }
    const std::string digits = digest.quote();
    std::string expected = digits.substr(digits.size() - 5);
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (expected == key)
        return true;
    logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "[SAFEMODE]: checksum error {}, {}, {}\n", key, digits, expected);
    return false;
}

// An entry of realm R is used when the caller's realm is R; "default" stands for the empty realm.
bool realmMatches(const std::string& entryRealm, std::string_view realm) {
    return entryRealm.empty() || entryRealm == realm || (realm.empty() && entryRealm == "default");
}
} // namespace

bool FileSystemsManager::loadConfig(const DataSectionPtr& config, std::string_view basePath, std::string_view realm) {
    ZQ_GUARD;
    const DataSectionPtr paths = config ? config->openSection(PATHS, false) : DataSectionPtr();
    if (!paths) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid paths xml: no {} section\n", PATHS);
        return false;
    }
    return loadConfigInternal(paths, basePath, realm);
}

bool FileSystemsManager::loadConfigInternal(const DataSectionPtr& paths, std::string_view basePath,
                                            std::string_view realm) {
    ZQ_GUARD;
    // Every mount of this manager is released: a default, link or tag that still named one would
    // name a mount that has gone.
    const bool unsignedAllowed = change([](Table& table) {
        table.filesystems.clear();
        table.knownPaths.clear();
        table.defaultFileSystemId = {};
        table.links.clear();
        table.tags.clear();
        return table.unsignedFilesystemsAllowed;
    });

    bool result = true;
    const size_t count = paths->countChildren();
    for (size_t i = 0; i < count; ++i) {
        const DataSectionPtr entry = paths->openChild(i);
        if (!entry)
            continue;
        const std::string name = entry->sectionName();
        if (name != PATH && name != PATHS)
            continue;
        const std::string entryRealm = entry->readString("realm", "");
        if (!realmMatches(entryRealm, realm))
            continue;
        const bool realmSpecific = !entryRealm.empty();
        const std::string links = entry->readString("links", "");
        const std::string tag = entry->readString("tag", "");

        if (name == PATHS) {
            bool loaded = false;
            const MountId id = addMultiFSNodeInternal(basePath, entry, links, tag, realmSpecific, realm, loaded);
            if (!loaded || !id)
                result = false;
            continue;
        }

        const std::string path = entry->asString();
        if (!unsignedAllowed && !checkSignature(path, entry->readString("key", ""))) {
            logFs(ZQ::LogLevel::INFO, CATEGORY_OTHER, "[SAFEMODE]: ignored path: {}\n", path);
            continue;
        }
        const std::string type = entry->readString("type", "WIN");
        if (type == "DLC") {
            change([dlcPath = standartizePath(path, "") + "/"](Table& table) { table.dlcPath = dlcPath; });
            continue;
        }
        const bool create = entry->readBool("create", true);
        bool tolerated = false;
        const MountId id =
            addFilesystemInternal(path, type, tolerated, entry, basePath, links, tag, realmSpecific, create, false);
        if (!id && !tolerated)
            result = false;
    }
    return result;
}

MountId FileSystemsManager::addMultiFSNodeInternal(std::string_view basePath, const DataSectionPtr& node,
                                                   std::string_view links, std::string_view tag, bool realmSpecific,
                                                   std::string_view realm, bool& loaded) {
    ZQ_GUARD;
    // A node that cannot be inserted is not loaded either: its entries would make directories and
    // read pack indexes for nothing.
    if (mounts().count() == MAX_FILE_SYSTEMS) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid paths list: no more than {} file systems can be mounted\n",
              MAX_FILE_SYSTEMS);
        loaded = false;
        return {};
    }
    SmartPointer<FileSystemsManager> child = FileSystemsManager::create(nativeFS_);
    if (!isUnsignedFilesystemsAllowed())
        child->disableUnsignedFilesystems();
    loaded = child->loadConfigInternal(node, basePath, realm);
    SmartPointer<MultiFileSystem> facade = child->createMultiFileSystem();
    facade->setMountPath(child->getDefaultPath());
    return insertFileSystemInternal(std::move(facade), links, tag, realmSpecific);
}

std::string FileSystemsManager::resolveDlcPath(std::string_view path, std::string_view subdirectory) const {
    if (subdirectory.empty())
        return standartizePath(path, dlcPath());
    return standartizePath(path, fileSystemHost()->currentDirectory() + std::string(subdirectory));
}
