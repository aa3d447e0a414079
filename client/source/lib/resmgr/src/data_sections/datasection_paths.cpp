// DataSection's path operations, the choice of kind for a block of bytes and the resolution of
// save-as names. They work only through the virtual operations, so every kind behaves alike.
#include <mutex>

#include "cstdrq/rq_assert.hpp"
#include "resmgr/bin_section.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/section_root.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr_log.hpp"

namespace {

BorrowedInstance<resmgr::SectionRoot> s_sectionRoot;
// Serialises the installations (an exchange is a withdrawal and a publication).
std::mutex s_installing;

// The section the path names, walking every element including empty ones, with the parent it
// was found in. Both null when the path leads nowhere.
struct Located {
    DataSectionPtr parent;
    DataSectionPtr section;
};

Located locateForDelete(DataSectionPtr start, std::string_view path) {
    DataSectionPtr parent;
    DataSectionPtr current = std::move(start);
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        const std::string_view element =
            path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        parent = current;
        current = parent->findChild(element, nullptr);
        if (!current || slash == std::string_view::npos) {
            break;
        }
        from = slash + 1;
    }
    if (!current) {
        return {};
    }
    return {std::move(parent), std::move(current)};
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the first byte after blanks is '<'. A zero byte or the end stops the scan.
bool looksLikeXml(const BinaryBlock& block) {
    const char* bytes = block.cdata();
    for (int64_t i = 0; i < block.len(); ++i) {
        if (!isXmlBlank(bytes[i])) {
            return bytes[i] == '<';
        }
    }
    return false;
}

} // namespace

namespace resmgr {

SectionRoot* setSectionRoot(SectionRoot* root) { return s_sectionRoot.replace(s_installing, root); }

SectionRootUse sectionRoot() { return s_sectionRoot.borrow(); }

bool sectionRootUsedByThisThread() { return s_sectionRoot.heldByThisThread(); }

} // namespace resmgr

DataSectionPtr DataSection::openSection(std::string_view path, bool makeNewSection, DataSectionCreator* creator) {
    DataSectionPtr current(this);
    // One level per element; only the last one may be made through the creator.
    while (!path.empty()) {
        const size_t slash = path.find('/');
        if (slash == std::string_view::npos) {
            DataSectionPtr last = current->findChild(path, creator);
            if (!last && makeNewSection) {
                last = current->newSection(std::string(path), creator);
            }
            return last;
        }
        const std::string_view head = path.substr(0, slash);
        DataSectionPtr child = current->findChild(head, nullptr);
        if (!child) {
            if (!makeNewSection) {
                return DataSectionPtr();
            }
            child = current->newSection(std::string(head), nullptr);
            if (!child) {
                return DataSectionPtr();
            }
        }
        const size_t rest = path.find_first_not_of('/', slash);
        path = rest == std::string_view::npos ? std::string_view() : path.substr(rest);
        current = std::move(child);
    }
    return current;
}

DataSectionPtr DataSection::splitTagPath(std::string_view path, std::string& tag, bool makeNewSection,
                                         DataSectionCreator* creator) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        tag = std::string(path);
        return DataSectionPtr(this);
    }
    DataSectionPtr parent = openSection(path.substr(0, slash), makeNewSection, creator);
    if (parent) {
        tag = std::string(path.substr(slash + 1));
    }
    return parent;
}

void DataSection::openSections(std::string_view path, std::vector<DataSectionPtr>& sections) {
    DataSectionPtr current(this);
    for (;;) {
        const size_t slash = path.find('/');
        const size_t rest = slash == std::string_view::npos ? slash : path.find_first_not_of('/', slash);
        if (rest == std::string_view::npos) {
            break;
        }
        current = current->findChild(path.substr(0, slash), nullptr);
        if (!current) {
            return;
        }
        path = path.substr(rest);
    }
    for (DataSectionIterator it = current->begin(); it != current->end(); ++it) {
        if (it.tag() == path) {
            sections.push_back(*it);
        }
    }
}

DataSectionPtr DataSection::openFirstSection() { return countChildren() == 0 ? DataSectionPtr() : openChild(0); }

bool DataSection::deleteSection(std::string_view path) {
    const Located found = locateForDelete(DataSectionPtr(this), path);
    if (!found.section) {
        return false;
    }
    found.parent->delChild(found.section->sectionName());
    return true;
}

void DataSection::deleteSections(std::string_view path) {
    // Repeats the single deletion while it finds a section. A kind whose by-tag delChild removes
    // nothing (directory sections) would be found again for ever, so a deletion that leaves the
    // parent with as many children as before ends the walk.
    for (;;) {
        // A section is held by a smart pointer while its methods run, so the temporary never
        // holds the last reference to it.
        const Located found = locateForDelete(DataSectionPtr(this), path); // NOLINT(clang-analyzer-cplusplus.NewDelete)
        if (!found.section) {
            return;
        }
        const size_t before = found.parent->countChildren();
        found.parent->delChild(found.section->sectionName());
        if (found.parent->countChildren() >= before) {
            return;
        }
    }
}

DataSectionPtr DataSection::createAppropriateSection(std::string tag, BinaryBlockPtr block, bool useGivenBlock,
                                                     DataSectionCreator* creator) {
    if (creator != nullptr) {
        return creator->load(DataSectionPtr(), std::move(tag), std::move(block));
    }
    if (!block || !looksLikeXml(*block)) {
        return DataSectionPtr(new BinSection(std::move(tag), std::move(block)));
    }

    // The XML reader may change the bytes it parses: unless told otherwise it gets its own copy.
    BinaryBlockPtr xmlBlock =
        useGivenBlock ? block
                      : BinaryBlockPtr(new BinaryBlock(block->cdata(), block->len(), "BinaryBlock/DataSection"));
    DataSectionPtr section = XMLSection::createFromBinary(tag, std::move(xmlBlock));
    if (section || useGivenBlock) {
        return section;
    }
    resmgr::detail::logResMgr(ZQ::LogLevel::INFO, "Invalid XML section '{}', treating as binary.\n", tag);
    return DataSectionPtr(new BinSection(std::move(tag), std::move(block)));
}

bool DataSection::splitSaveAsFileName(std::string_view fileName, DataSectionPtr& parent, std::string& tag) {
    const resmgr::SectionRootUse root = resmgr::sectionRoot();
    if (!root) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "Saving '{}': there is no resource root.\n", fileName);
        return false;
    }
    const size_t slash = fileName.rfind('/');
    DataSectionPtr candidate;
    std::string candidateTag;
    if (slash == std::string_view::npos) {
        candidate = root->rootSection();
        candidateTag = std::string(fileName);
    } else {
        candidate = root->openSection(fileName.substr(0, slash), false, nullptr);
        candidateTag = std::string(fileName.substr(slash + 1));
    }
    if (!candidate) {
        resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "BinSection: Parent section for '{}' not found.\n", fileName);
        return false;
    }
    tag = std::move(candidateTag);
    if (parent.get() != candidate.get()) {
        parent = std::move(candidate);
    }
    return true;
}
