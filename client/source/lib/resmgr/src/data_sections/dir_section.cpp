#include "resmgr/dir_section.hpp"

#include <optional>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/path_component.hpp"
#include "resmgr/access_monitor.hpp"
#include "resmgr/data_section_cache.hpp"
#include "resmgr/data_section_census.hpp"
#include "resmgr/file_system_host.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr/zqresource.hpp"
#include "resmgr_log.hpp"

// A failed index check names the condition as the directory section states it; the comparison
// itself is unsigned, so a negative index fails as well.
#define DIR_SECTION_CHECK_INDEX(inRange)                                                                               \
    RQ_DETAIL_CHECK(inRange, "index < static_cast<int>(getChildren().size())", "ASSERTION FAILED: %s\n")

DirSection::DirSection(std::string path, IFileSystem* fileSystem)
    : m_path(std::move(path)), m_name("root"), m_fileSystem(fileSystem) {}

DirSection::~DirSection() = default;

std::string DirSection::childPath(std::string_view tag) const {
    std::string result = m_path;
    if (!result.empty() && result.back() != '/') {
        result += '/';
    }
    result += tag;
    return result;
}

void DirSection::fillChildrenLocked() {
    if (m_children.empty() && m_fileSystem) {
        m_children = m_fileSystem->readDirectory(m_path);
    }
}

std::vector<platform::fs::PathComponent> DirSection::getChildren() {
    std::lock_guard lock(m_childrenMutex);
    fillChildrenLocked();
    return m_children;
}

size_t DirSection::countChildren() {
    std::lock_guard lock(m_childrenMutex);
    fillChildrenLocked();
    return m_children.size();
}

std::optional<platform::fs::PathComponent> DirSection::childName(size_t index) {
    std::lock_guard lock(m_childrenMutex);
    fillChildrenLocked();
    if (index >= m_children.size()) {
        return std::nullopt;
    }
    return m_children[index];
}

std::string DirSection::childSectionName(size_t index) {
    ZQ_GUARD;
    const std::optional<platform::fs::PathComponent> name = childName(index);
    DIR_SECTION_CHECK_INDEX(name.has_value());
    return name ? name->text() : std::string();
}

DataSectionPtr DirSection::openChild(size_t index) {
    ZQ_GUARD;
    const std::optional<platform::fs::PathComponent> name = childName(index);
    DIR_SECTION_CHECK_INDEX(name.has_value());
    if (!name) {
        return DataSectionPtr();
    }
    // The entry is opened by the component it was listed as, never read again as a path.
    return openEntry(*name, false);
}

DataSectionPtr DirSection::findChild(std::string_view tag, DataSectionCreator* creator) {
    ZQ_GUARD;
    return openAt(childPath(tag), tag, creator);
}

DataSectionPtr DirSection::openEntry(const platform::fs::PathComponent& name, bool make) {
    ZQ_GUARD;
    DataSectionPtr found = openAt(platform::fs::joinPath(m_path, name), name.text(), nullptr);
    if (!found && make) {
        found = newEntry(name, nullptr);
    }
    return found;
}

DataSectionPtr DirSection::openAt(const std::string& path, std::string_view tag, DataSectionCreator* creator) {
    if (DataSectionPtr cached = DataSectionCache::instance()->find(path)) {
        return cached;
    }
    if (DataSectionPtr live = DataSectionCensus::find(path)) {
        DataSectionCache::instance()->add(path, live);
        return live;
    }
    if (!m_fileSystem) {
        return DataSectionPtr();
    }

    DataSectionPtr result;
    switch (m_fileSystem->getFileTypeEx(path, nullptr)) {
    case FileType::DIRECTORY: {
        auto* directory = new DirSection(path, m_fileSystem.get());
        directory->m_name = std::string(tag);
        result = DataSectionPtr(directory);
        break;
    }
    case FileType::FILE: {
        BinaryBlockPtr block = m_fileSystem->readFile(path);
        AccessMonitor::instance().record(path);
        if (!block) {
            break;
        }
        result = DataSection::createAppropriateSection(std::string(tag), std::move(block), true, creator);
        if (result) {
            result->setParent(DataSectionPtr(this));
        }
        break;
    }
    default:
        break;
    }
    if (result) {
        result = DataSectionCensus::add(path, std::move(result));
        DataSectionCache::instance()->add(path, result);
    }
    return result;
}

DataSectionPtr DirSection::newSection(std::string tag, DataSectionCreator* creator) {
    ZQ_GUARD;
    // The new entry's name (a copied section's name, say) becomes a file or directory name: only
    // one component is joined, anything else would be read back as a path to another file.
    const char* problem = nullptr;
    std::optional<platform::fs::PathComponent> name = platform::fs::PathComponent::check(tag, &problem);
    if (!name) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "DirSection: Can't make the entry '{}' in '{}': its name {}\n",
                                  tag, m_path, problem);
        return DataSectionPtr();
    }
    return newEntry(std::move(*name), creator);
}

DataSectionPtr DirSection::newEntry(platform::fs::PathComponent name, DataSectionCreator* creator) {
    const std::string& tag = name.text();
    const std::string path = platform::fs::joinPath(m_path, name);
    // The listing is read before anything is made on disk, so a new directory is not listed
    // twice (once read, once appended).
    {
        std::lock_guard lock(m_childrenMutex);
        fillChildrenLocked();
    }
    DataSectionPtr result;
    if (creator != nullptr) {
        result = creator->create(DataSectionPtr(this), tag);
        if (!result) {
            return result;
        }
        result->setParent(DataSectionPtr(this));
    } else if (tag.find('.') != std::string::npos) {
        // A name with a dot is a new XML file, written when the section is saved.
        result = DataSectionPtr(new XMLSection(tag));
        result->setParent(DataSectionPtr(this));
    } else {
        if (!fileSystemHost()->ensurePathToFileExists(path + "/", false)) {
            return result;
        }
        result = DataSectionPtr(new DirSection(path, m_fileSystem.get()));
    }
    DataSectionCache::instance()->add(path, result);
    {
        std::lock_guard lock(m_childrenMutex);
        m_children.push_back(name);
    }
    return result;
}

void DirSection::delChild(DataSectionPtr) {}

void DirSection::delChild(std::string_view) {}

void DirSection::delChildren() {}

std::string DirSection::sectionName() { return m_name; }

int64_t DirSection::bytes() { return 1024; }

bool DirSection::save(std::string_view saveAsFileName) {
    ZQ_GUARD;
    if (!saveAsFileName.empty()) {
        resmgr::detail::logResMgr(ZQ::LogLevel::INFO, "DirSection: Saving to filename not supported.\n");
        return false;
    }
    DirectoryWalker walker;
    walker.enter(*this);
    return saveEntries(walker);
}

bool DirSection::saveEntries(DirectoryWalker& walker) {
    for (size_t i = 0; i < countChildren(); ++i) {
        // An entry that cannot be opened (an unreadable or empty file) holds nothing to save.
        DataSectionPtr child = openChild(i);
        if (!child) {
            continue;
        }
        // A directory is saved through the same walk, once however many links lead to it.
        auto* directory = dynamic_cast<DirSection*>(child.get());
        const bool saved =
            directory != nullptr ? !walker.enter(*directory) || directory->saveEntries(walker) : child->save({});
        if (!saved) {
            return false;
        }
    }
    return true;
}

bool DirSection::writeEntry(const SaveImage& image, bool isBinary) {
    ZQ_GUARD;
    if (!m_fileSystem) {
        return false;
    }
    // The name may come from other data (a section copied in, a file read): only one path
    // component becomes a file of this directory.
    const char* problem = nullptr;
    const std::optional<platform::fs::PathComponent> name = platform::fs::PathComponent::check(image.name(), &problem);
    if (!name) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "DirSection: Can't save the entry '{}' in '{}': its name {}\n",
                                  image.name().substr(0, platform::fs::MAX_PATH_COMPONENT_LENGTH), m_path, problem);
        return false;
    }
    if (!image.content()) {
        return false;
    }
    return m_fileSystem->writeFile(platform::fs::joinPath(m_path, *name), image.content(), isBinary);
}
