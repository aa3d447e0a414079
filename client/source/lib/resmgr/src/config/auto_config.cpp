/*
 * Fills configuration objects with values read from data sections. Objects passed to join gather
 * in one shared list, s_pAll, which exists only while it is needed. A configureAll call that has
 * sections to apply hands them to each listed object and then deletes the list, so a later call
 * reaches only objects joined since. The overload taking a file path parses the collated copies of
 * that file and passes the sections on.
 */
#include "resmgr/auto_config.hpp"

#include <algorithm>

#include "cstdrq/guard.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/zqresource.hpp"

BasicAutoConfig<std::string>& s_notFoundBmp = *new BasicAutoConfig<std::string>("system/notFoundBmp", std::string());
BasicAutoConfig<std::string>& s_textureDetailLevels =
    *new BasicAutoConfig<std::string>("system/textureDetailLevels", std::string());

void AutoConfig::join(AutoConfig& whole) {
    if (s_pAll == nullptr) {
        s_pAll = new std::vector<AutoConfig*>();
    }
    s_pAll->push_back(&whole);
}

AutoConfig::~AutoConfig() {
    if (s_pAll == nullptr) {
        return;
    }
    // The object may be absent here: a configureAll deletes the list, and a later join can start a
    // new one without it.
    const auto found = std::find(s_pAll->begin(), s_pAll->end(), this);
    if (found != s_pAll->end()) {
        s_pAll->erase(found);
    }
    if (s_pAll->empty()) {
        delete s_pAll;
        s_pAll = nullptr;
    }
}

size_t AutoConfig::registeredCount() { return s_pAll == nullptr ? 0 : s_pAll->size(); }

void AutoConfig::configureAll(DataSectionPtr section) {
    ZQ_GUARD;
    if (s_pAll == nullptr) {
        return;
    }
    for (AutoConfig* config : *s_pAll) {
        config->configure(section);
    }
    // Frees only the list of pointers; the objects themselves live on with their values.
    delete s_pAll;
    s_pAll = nullptr;
}

bool AutoConfig::configureAll(const std::vector<DataSectionPtr>& sections) {
    ZQ_GUARD;
    if (s_pAll == nullptr) {
        return true;
    }
    // The list is kept in this case, so a later call can still configure the objects.
    if (sections.empty()) {
        return false;
    }
    for (AutoConfig* config : *s_pAll) {
        // Sections are applied last to first, so for a single string value the first section
        // holding the path wins.
        for (auto section = sections.rbegin(); section != sections.rend(); ++section) {
            config->configure(*section);
        }
    }
    delete s_pAll;
    s_pAll = nullptr;
    return true;
}

bool AutoConfig::configureAll(const std::string& filePath) {
    ZQ_GUARD;
    if (ZQResource::getFileType(filePath) == FileType::NOT_FOUND) {
        return false;
    }
    std::vector<BinaryBlockPtr> blocks;
    {
        const ZQResource::Borrow root = ZQResource::borrow();
        const SmartPointer<FileSystemsManager> manager = root ? root->fileSystemsManager() : nullptr;
        if (!manager) {
            return false;
        }
        manager->collateFiles(filePath, blocks);
    }
    std::vector<DataSectionPtr> sections;
    for (const BinaryBlockPtr& block : blocks) {
        // A copy that does not parse has been reported by the section reader and adds nothing.
        if (DataSectionPtr section = DataSection::createAppropriateSection("root", block, true, nullptr)) {
            sections.push_back(std::move(section));
        }
    }
    return configureAll(sections);
}

void BasicAutoConfig<std::string>::configure(DataSectionPtr section) {
    if (!section) {
        return;
    }
    if (DataSectionPtr value = section->openSection(m_path)) {
        m_value = value->asString(std::string());
    }
}

void AutoConfigStrings::configure(DataSectionPtr section) {
    if (!section) {
        return;
    }
    if (DataSectionPtr list = section->openSection(m_path)) {
        list->readStrings(m_itemTag, m_values, 0);
    }
}
