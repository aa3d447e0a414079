// XMLSection's record, the process-wide switches with their watchers, and the tree, name and
// save operations.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/watcher.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgrPrintf;

namespace {

// Process-wide and switched by any thread (a stopper lives on the thread that made it).
// The attribute switches are read once per parse and once per save, which then follow that one
// answer throughout, however a watcher flips them meanwhile.
std::atomic<bool> s_tagCheckingEnabled{true};
// Off until something switches it on: a parse then leaves attributes out and only marks the
// element in m_attributesSkipped.
std::atomic<bool> s_shouldReadXMLAttributes{false};
std::atomic<bool> s_shouldWriteXMLAttributes{true};

bool getShouldRead() { return s_shouldReadXMLAttributes; }
void setShouldRead(bool value) { s_shouldReadXMLAttributes = value; }
bool getShouldWrite() { return s_shouldWriteXMLAttributes; }
void setShouldWrite(bool value) { s_shouldWriteXMLAttributes = value; }

// Publishes the two attribute switches at program start.
struct WatcherIniter {
    WatcherIniter() {
        Watchers::addFunctionWatcher<bool, bool>("config/shouldReadXMLAttributes", &getShouldRead, &setShouldRead);
        Watchers::addFunctionWatcher<bool, bool>("config/shouldWriteXMLAttributes", &getShouldWrite, &setShouldWrite);
    }
};
const WatcherIniter s_watcherIniter;

// A null tag passes silently: newSection and insertSection make the child without a name and set
// it afterwards. An invalid tag is logged, not refused.
void logIfInvalid(const char* tag) {
    if (tag != nullptr && !XMLSection::isValidXMLTag(tag)) {
        logResMgrPrintf(ZQ::LogLevel::INFO, "%s is not a valid XML tag\n", tag);
    }
}

// Every occurrence of `from` replaced by `to`, left to right; replacements are not scanned again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // `from` must not be empty, as an empty match would never move `at` forward. Matches do not
    // overlap: replacing ".." by a space turns "a...b" into "a .b".
    std::string result;
    result.reserve(text.size());
    size_t at = 0;
    for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        result.append(text, at, found - at);
        result += to;
        at = found + from.size();
    }
    result.append(text, at);
    return result;
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

XMLSection::XMLSection(const char* tag) {
    // Keeps the pointer, not a copy: the text must outlive the section, or lie in a block that the
    // section holds.
    m_naming.tagText = tag;
    logIfInvalid(tag);
}

XMLSection::XMLSection(std::string tag) {
    if (!isValidXMLTag(tag.c_str())) {
        logResMgrPrintf(ZQ::LogLevel::INFO, "%s is not a valid XML tag\n", tag);
    }
    m_naming.tag = std::move(tag);
}

XMLSection::~XMLSection() {
    m_block = nullptr;
    m_naming.parent = nullptr;
    m_children.clear();
}

// ---- switches -----------------------------------------------------------------------------------

bool XMLSection::isValidXMLTag(const char* tag) {
    // With checking off every tag passes, even a null or empty one.
    if (!s_tagCheckingEnabled) {
        return true;
    }
    if (tag == nullptr || tag[0] == '\0') {
        return false;
    }
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. Digits
    // matter in first place only: "9a" is refused and "a9" passes.
    const auto first = static_cast<unsigned char>(tag[0]);
    if (first >= 0x80 || (first >= '0' && first <= '9')) {
        return false;
    }
    return std::strpbrk(tag, " /\\") == nullptr;
}

bool XMLSection::tagCheckingEnabled() { return s_tagCheckingEnabled; }
void XMLSection::setTagCheckingEnabled(bool enabled) { s_tagCheckingEnabled = enabled; }
bool XMLSection::shouldReadXMLAttributes() { return s_shouldReadXMLAttributes; }
void XMLSection::shouldReadXMLAttributes(bool value) { s_shouldReadXMLAttributes = value; }
bool XMLSection::shouldWriteXMLAttributes() { return s_shouldWriteXMLAttributes; }
void XMLSection::shouldWriteXMLAttributes(bool value) { s_shouldWriteXMLAttributes = value; }

XMLSectionTagCheckingStopper::XMLSectionTagCheckingStopper() { s_tagCheckingEnabled = false; }
XMLSectionTagCheckingStopper::~XMLSectionTagCheckingStopper() { s_tagCheckingEnabled = true; }

// ---- tree ---------------------------------------------------------------------------------------

std::mutex& XMLSection::treeMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::mutex& mutex = *new std::mutex();
    // One mutex for the sections of all trees. It is not recursive, so code that holds it must use
    // the Locked forms and not methods that take it again.
    return mutex;
}

// Called with the tree mutex held. An index below 0 or past the last child appends: with three
// children, 1 inserts before the second, while 3 and -1 add at the end.
XMLSection* XMLSection::addChildLocked(const char* tag, int index) {
    auto* child = new XMLSection(tag);
    // An attribute has no children, so gaining one makes this section an ordinary element;
    // setIsAttribute keeps the same rule from the other side.
    m_isAttribute = false;
    if (index < 0 || static_cast<size_t>(index) >= m_children.size()) {
        m_children.emplace_back(child);
    } else {
        m_children.emplace(m_children.begin() + index, child);
    }
    return child;
}

XMLSection* XMLSection::addChild(const char* tag, int index) {
    return locked([&] { return addChildLocked(tag, index); });
}

size_t XMLSection::countChildren() {
    return locked([&] { return m_children.size(); });
}

// The count is taken in the same locked step as the child, so the message gives the number that
// the index was checked against. Unlike in findChild, a miss is logged.
DataSectionPtr XMLSection::openChild(size_t index) {
    size_t count = 0;
    DataSectionPtr child = locked([&] {
        count = m_children.size();
        return index < count ? DataSectionPtr(m_children[index]) : DataSectionPtr();
    });
    if (!child) {
        logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::openChild: Invalid index %d. Children = %zu\n",
                        static_cast<int>(index), count);
    }
    return child;
}

// The child is added and named in one locked step, so no other thread meets it without a name, and
// the result takes its hold before the child can be removed. Passing null as the tag leaves the
// name unchecked.
DataSectionPtr XMLSection::newSection(std::string tag, DataSectionCreator*) {
    return locked([&] {
        XMLSection* child = addChildLocked(nullptr, -1);
        child->m_naming.tag = std::move(tag);
        return DataSectionPtr(child);
    });
}

DataSectionPtr XMLSection::insertSection(std::string_view tag, int index) {
    return locked([&] {
        XMLSection* child = addChildLocked(nullptr, index);
        // The view need not end in a zero byte, so its text is copied and not pointed to.
        child->m_naming.tag = std::string(tag);
        return DataSectionPtr(child);
    });
}

DataSectionPtr XMLSection::findChild(std::string_view tag, DataSectionCreator*) {
    return locked([&] {
        for (const XMLSectionPtr& child : m_children) {
            const Naming& naming = child->m_naming;
            // Compares with the name in force: tagText if set, else tag. The first match in order
            // wins, and only direct children are searched.
            if (naming.tagText != nullptr ? tag == naming.tagText : tag == naming.tag) {
                return DataSectionPtr(child);
            }
        }
        return DataSectionPtr();
    });
}

void XMLSection::delChild(DataSectionPtr child) {
    XMLSectionPtr dropped; // released after the mutex
    locked([&] {
        const auto found = std::find_if(m_children.begin(), m_children.end(),
                                        [&](const XMLSectionPtr& entry) { return entry.get() == child.get(); });
        if (found != m_children.end()) {
            // Moving the pointer out first means that erase destroys nothing: the section, perhaps
            // with a whole subtree, goes when `dropped` does. A section that is not a direct child
            // changes nothing.
            dropped = std::move(*found);
            m_children.erase(found);
        }
    });
}

void XMLSection::delChild(std::string_view tag) {
    XMLSectionPtr dropped; // released after the mutex
    locked([&] {
        // Finds the first child of that name; later ones with the same name stay.
        const auto found = std::find_if(m_children.begin(), m_children.end(),
                                        [&](const XMLSectionPtr& entry) { return entry->m_naming.name() == tag; });
        if (found != m_children.end()) {
            dropped = std::move(*found);
            m_children.erase(found);
        }
    });
}

void XMLSection::delChildren() {
    std::vector<XMLSectionPtr> dropped; // released after the mutex
    locked([&] { dropped.swap(m_children); });
}

std::string XMLSection::sectionName() {
    return naming([](const Naming& naming) { return naming.name(); });
}

// Gives the length of the whole block, so all sections parsed from one block report the same size.
// The floor is 1024: a 300-byte block gives 1024, a 5000-byte one 5000, and no block 1024.
int64_t XMLSection::bytes() {
    const int64_t size = locked([&] { return m_block ? m_block->len() : int64_t{0}; });
    return std::max<int64_t>(size, 1024);
}

void XMLSection::setParent(DataSectionPtr parent) {
    // The parent replaced is released after the mutex.
    naming([&](Naming& naming) { std::swap(naming.parent, parent); });
}

bool XMLSection::save(std::string_view saveAsFileName) {
    ZQ_GUARD;
    // The new parent and name are decided and stored together in one locked step, which also
    // copies the tree: the save writes exactly that name, under that parent, with that content,
    // whatever other threads save or change meanwhile.
    DataSectionPtr parent;
    std::string tag;
    // With an empty name the section is saved under the name and parent it has. A name that cannot
    // be split fails before anything has changed.
    if (!saveAsFileName.empty() && !DataSection::splitSaveAsFileName(saveAsFileName, parent, tag)) {
        return false;
    }
    const bool writeAttributes = shouldWriteXMLAttributes();
    DataSectionPtr replaced; // released after the mutex
    TreeCopy tree;
    locked([&] {
        if (!saveAsFileName.empty()) {
            m_naming.tagText = nullptr;
            m_naming.tag = std::move(tag);
            replaced = std::exchange(m_naming.parent, parent);
        } else {
            parent = m_naming.parent;
        }
        copyLocked(tree, 0);
    });
    if (!parent) {
        logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection: Can't save a section without a parent.\n");
        return false;
    }
    std::string text;
    // The text is built from the copy with the mutex free, so other threads are not held up. If
    // this or the write fails, the new name and parent stay.
    if (!textOf(tree, 0, writeAttributes, text)) {
        return false;
    }
    return parent->writeEntry(
        makeSaveImage(tree.name, BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()),
                                                                "BinaryBlock/XMLSection"))),
        false);
}

SaveImage XMLSection::saveImage() {
    const bool writeAttributes = shouldWriteXMLAttributes();
    TreeCopy tree;
    locked([&] { copyLocked(tree, 0); });
    std::string text;
    if (!textOf(tree, 0, writeAttributes, text)) {
        // A failure shows as an image that has the name but a null block.
        return makeSaveImage(tree.name, BinaryBlockPtr());
    }
    return makeSaveImage(tree.name, BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()),
                                                                   "BinaryBlock/XMLSection")));
}

bool XMLSection::setIsAttribute(bool flag) {
    return locked([&] {
        if (!m_children.empty()) {
            return false;
        }
        m_isAttribute = flag;
        return true;
    });
}

bool XMLSection::isAttribute() {
    return locked([&] { return m_isAttribute; });
}

bool XMLSection::setNoXmlEscaping(bool flag) {
    locked([&] { m_isRawValue = flag; });
    return true;
}

bool XMLSection::noXmlEscaping() {
    return locked([&] { return m_isRawValue; });
}

// ---- names --------------------------------------------------------------------------------------

std::string XMLSection::sanitise(std::string_view text) { return replaceAll(text, " ", ".."); }

// Undoes sanitise for texts that had no ".." of their own: "a b" goes to "a..b" and back, but an
// original "a..b" becomes "a b".
std::string XMLSection::unsanitise(std::string_view text) { return replaceAll(text, "..", " "); }

// Returns whether the name changed. "3 x" becomes "3..x" and then "id.3..x", because isValidXMLTag
// refuses a leading digit; a second call finds nothing to do and returns false.
bool XMLSection::sanitiseSectionName() {
    return naming([&](Naming& naming) {
        naming.own();
        std::string result = sanitise(naming.tag);
        if (!result.empty() && result[0] >= '0' && result[0] <= '9') {
            result = "id." + result;
        }
        if (result == naming.tag) {
            return false;
        }
        naming.tag = std::move(result);
        return true;
    });
}

bool XMLSection::isValidSectionName() { return isValidXMLTag(sectionName().c_str()); }

// ---- helpers ------------------------------------------------------------------------------------

size_t XMLSection::sizeInBytesLocked() const {
    // Counts the value, the owned name and the reserved child slots, for the whole subtree. Names
    // and values that still point into the block are left out; bytes reports the block.
    size_t size = m_value.size() + m_naming.tag.size() + m_children.capacity() * 8;
    for (const XMLSectionPtr& child : m_children) {
        size += child->sizeInBytesLocked();
    }
    return size;
}

size_t XMLSection::sizeInBytes() const {
    return locked([&] { return sizeInBytesLocked(); });
}

// Trims in place and returns a pointer into the same buffer, so a caller that has to free the
// buffer must keep the original pointer. For " ab " the zero goes to index 3 and the result is
// text + 1.
char* XMLSection::stripWhitespace(char* text) {
    if (text[0] == '\0') {
        return text;
    }
    char* last = nullptr;
    char* first = nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) {
            if (first == nullptr) {
                first = p;
            }
            last = p;
        }
    }
    if (first == nullptr) {
        // Nothing but white space: the text ends at its start.
        text[0] = '\0';
        return text;
    }
    last[1] = '\0';
    return first;
}

void XMLSection::swap(XMLSection& other) {
    if (this == &other) {
        return;
    }
    // One locked step covers both sections, as they share the mutex. tagText and m_valueText may
    // point into m_block, so the three have to change places together; a field added to the record
    // must be swapped here as well.
    locked([&] {
        std::swap(m_naming.tagText, other.m_naming.tagText);
        m_naming.tag.swap(other.m_naming.tag);
        m_naming.parent.swap(other.m_naming.parent);
        std::swap(m_valueText, other.m_valueText);
        m_value.swap(other.m_value);
        std::swap(m_pendingChildren, other.m_pendingChildren);
        std::swap(m_isAttribute, other.m_isAttribute);
        std::swap(m_isRawValue, other.m_isRawValue);
        std::swap(m_attributesSkipped, other.m_attributesSkipped);
        m_children.swap(other.m_children);
        m_block.swap(other.m_block);
        std::swap(m_floatPrecision, other.m_floatPrecision);
    });
}

// ---- creator ------------------------------------------------------------------------------------

DataSectionPtr XMLSectionCreator::create(DataSectionPtr, std::string tag) {
    // The parent passed in is not used: the new section has none until setParent or a save under a
    // file name gives it one.
    return DataSectionPtr(new XMLSection(std::move(tag)));
}

DataSectionPtr XMLSectionCreator::load(DataSectionPtr, std::string tag, BinaryBlockPtr block) {
    return XMLSection::createFromBinary(std::move(tag), std::move(block));
}

XMLSectionCreator* XMLSection::creator() {
    // Shared by all callers and never deleted, so the pointer stays good until the process ends.
    static XMLSectionCreator* const s_creator = new XMLSectionCreator();
    return s_creator;
}
