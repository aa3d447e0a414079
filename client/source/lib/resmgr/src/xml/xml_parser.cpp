// The XML parser: one pass over a block that it rewrites in place (names and values end in zero
// bytes, entities are decoded where they stand), building XMLSection trees whose texts point
// into the block. Every read is checked against the block's length; nesting is bounded and no
// construct expands, so any input ends in a tree or a logged ERROR and null.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr/xml_special_chars.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgrPrintf;

namespace {

// The zero byte is not white space, so skipping stops at the terminators that the parser writes.
bool isWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A vector with its own count of used entries: clear keeps the storage, so a thread's later
// parses allocate nothing for stacks no deeper than before.
template <typename T>
class MyVNoDest {
public:
    void clear() { m_used = 0; }
    void push_back(T value) {
        if (m_used < m_items.size()) {
            m_items[m_used] = value;
        } else {
            m_items.push_back(value);
        }
        ++m_used;
    }
    T& back() { return m_items[m_used - 1]; }
    void pop_back() { --m_used; }
    bool empty() const { return m_used == 0; }
    size_t size() const { return m_used; }
    T* end() { return m_items.data() + m_used; }
    // Meant for cutting back: a count above the present one would expose stale or absent slots.
    void resize(size_t used) { m_used = used; }

private:
    std::vector<T> m_items;
    size_t m_used = 0;
};

// The sections made inside elements still open, in document order, and the open ancestors of
// the current element.
struct ParseStacks {
    // Raw pointers that this stack owns until closeElement hands them to their parent's
    // m_children. The root is never here; createRootNode holds it in an XMLSectionPtr.
    MyVNoDest<XMLSection*> pending;
    // Borrowed pointers, outermost first. The current element is not among them: with root, a and
    // b open and b current, the stack holds root and a.
    MyVNoDest<XMLSection*> open;
};

// Every thread's stacks, kept until the process ends.
ZQ::CriticalSectionMutex& stacksMutex() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static ZQ::CriticalSectionMutex& mutex = *new ZQ::CriticalSectionMutex();
    return mutex;
}

std::vector<std::unique_ptr<ParseStacks>>& allStacks() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::vector<std::unique_ptr<ParseStacks>>& stacks = *new std::vector<std::unique_ptr<ParseStacks>>();
    return stacks;
}

// The lock is needed just for the first call on a thread, when the shared list grows. A second
// parse started on the same thread while one is running would clear the stacks under it.
ParseStacks& threadStacks() {
    thread_local ParseStacks* stacks = nullptr;
    if (stacks == nullptr) {
        auto made = std::make_unique<ParseStacks>();
        stacks = made.get();
        ZQ::CriticalSectionMutex::ScopedLock lock(stacksMutex());
        allStacks().push_back(std::move(made));
    }
    return *stacks;
}

// A byte cursor over the block: reads past the end give 0 and do not move.
class WrapperStream {
public:
    explicit WrapperStream(const BinaryBlockPtr& block)
        : m_data(block->data()), m_size(block->hasData() ? static_cast<size_t>(block->len()) : 0) {}

    char get() { return m_position < m_size ? m_data[m_position++] : '\0'; }
    char peek() const { return m_position < m_size ? m_data[m_position] : '\0'; }
    char* pCurr() { return m_data + m_position; }
    explicit operator bool() const { return m_position < m_size; }
    void skipWhiteSpace() {
        while (m_position < m_size && isWhiteSpace(m_data[m_position])) {
            ++m_position;
        }
    }
    // Whether the bytes at the position are the literal.
    bool at(std::string_view literal) const {
        return m_size - m_position >= literal.size() &&
               std::memcmp(m_data + m_position, literal.data(), literal.size()) == 0;
    }
    void advance(size_t count) { m_position += std::min(count, m_size - m_position); }

private:
    char* m_data;
    size_t m_size;
    size_t m_position = 0;
};

const char* nameOrNull(XMLSection* section, std::string& storage) {
    if (section == nullptr) {
        return "NULL";
    }
    storage = section->sectionName();
    return storage.c_str();
}

} // namespace

// The parsing routine; a friend of XMLSection, since it fills the record's fields directly.
class XMLParser {
public:
    // `readAttributes`: the read switch as the caller read it once.
    static XMLSectionPtr createRootNode(const BinaryBlockPtr& block, bool readAttributes);

private:
    static bool processBang(WrapperStream& stream, XMLSection* current);
    static bool processQuestionMark(WrapperStream& stream);
    static bool valueTwice(const char* prefix, XMLSection* current, const char* text);
    static void closeElement(ParseStacks& stacks, XMLSection* element, const BinaryBlockPtr& block);
    static void readAttributes(ParseStacks& stacks, XMLSection* element, char* from, char* end, bool empty,
                               const BinaryBlockPtr& block);
};

bool XMLParser::valueTwice(const char* prefix, XMLSection* current, const char* text) {
    logResMgrPrintf(ZQ::LogLevel::ERROR,
                    "%s: Trying to set the value twice\nTag = \"%s\"\nOld value = \"%s\"\nNew value = \"%s\"\n", prefix,
                    current->sectionName(), current->valueText(), text);
    return false;
}

// By the time an element closes, its nested elements have taken their own children off the stack,
// so its direct children are the last m_pendingChildren entries. With a holding b and d, and b
// holding c, the stack grows to b, c; closing b moves c and leaves b; then d is added, and closing
// a moves b and d together.
void XMLParser::closeElement(ParseStacks& stacks, XMLSection* element, const BinaryBlockPtr& block) {
    const size_t count = element->m_pendingChildren;
    const size_t first = stacks.pending.size() - count;
    XMLSection** entries = stacks.pending.end() - count;
    element->m_children.reserve(element->m_children.size() + count);
    for (size_t i = 0; i < count; ++i) {
        element->m_children.emplace_back(entries[i]);
    }
    // The entries now belong to m_children; left on the stack, they would be deleted a second time
    // by the clean-up of a failed parse.
    stacks.pending.resize(first);
    element->m_pendingChildren = 0;
    // The section's texts point into the block, so it holds the block itself and stays readable
    // after the root is gone.
    element->m_block = block;
}

// Turns each name and quoted value between the tag's name and its end into a child section marked
// as an attribute. A malformed pair is logged and ends the reading, but the element and the
// attributes before it are kept and the parse goes on.
void XMLParser::readAttributes(ParseStacks& stacks, XMLSection* element, char* from, char* end, bool empty,
                               const BinaryBlockPtr& block) {
    char* p = from;
    auto skipWhiteSpace = [&] {
        while (p < end && isWhiteSpace(*p)) {
            ++p;
        }
    };
    for (;;) {
        skipWhiteSpace();
        char* name = p;
        while (p < end && *p != '\0' && !isWhiteSpace(*p) && *p != '=') {
            ++p;
        }
        // A name that reaches the end with no separator stops the loop without a message; this is
        // also how the '/' that closes an empty element is passed over.
        if (p >= end || *p == '\0') {
            return;
        }
        // Kept because the zero that ends the name overwrites it: in b="1" the '=' itself is lost,
        // while in b = "1" it is the space, and the '=' still has to be found.
        const char separator = *p;
        *p++ = '\0';
        if (separator != '=') {
            skipWhiteSpace();
            if (p >= end || *p != '=') {
                logResMgrPrintf(ZQ::LogLevel::ERROR,
                                "XMLSection::createFromStream: Attributes must have an equals sign please see tag %s\n",
                                element->sectionName());
                return;
            }
            ++p;
        }
        skipWhiteSpace();
        if (p >= end || (*p != '"' && *p != '\'')) {
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "XMLSection::createFromStream: Missing quotes for attribute %s on tag %s\n", name,
                            element->sectionName());
            return;
        }
        const char quote = *p++;
        char* value = p;
        while (p < end && *p != '\0' && *p != quote) {
            ++p;
        }
        if (p >= end || *p != quote) {
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "XMLSection::createFromStream: Unable to find end of attribute %s on tag %s\n", name,
                            element->sectionName());
            return;
        }
        *p++ = '\0';
        XMLSection* attribute = nullptr;
        // An empty element never reaches closeElement, so its attributes are attached at once.
        // Those of any other element wait on the pending stack, where they come before the child
        // elements and are moved with them.
        if (empty) {
            attribute = element->addChild(name, -1);
        } else {
            attribute = new XMLSection(static_cast<const char*>(name));
            stacks.pending.push_back(attribute);
            ++element->m_pendingChildren;
        }
        attribute->m_block = block;
        attribute->m_isAttribute = true;
        XmlSpecialChars::reduce(value);
        attribute->setString(value);
    }
}

bool XMLParser::processBang(WrapperStream& stream, XMLSection* current) {
    const char bang = stream.get();
    RQ_ASSERT(bang == '!' && "stream.get() == '!'");
    const bool hadByte = static_cast<bool>(stream);
    const char kind = stream.get();
    if (kind == '-') {
        if (stream.get() != '-') {
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "XMLSection::createFromStream: Bad Comment: Expecting \"--\" following \"<!\"\n");
            return false;
        }
        // Comments nest here, unlike in standard XML: each inner opening needs its own "-->". One
        // comment inside another takes the depth through 1, 2, 1, 0.
        int depth = 1;
        bool reportedNesting = false;
        while (depth > 0) {
            if (!stream) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::processBang: Comment not closed.\n");
                return false;
            }
            if (stream.at("-->")) {
                stream.advance(3);
                --depth;
            } else if (stream.at("<!--")) {
                stream.advance(4);
                if (++depth == 2 && !reportedNesting) {
                    std::string name;
                    logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection %s contains nested comments\n",
                                    nameOrNull(current, name));
                    reportedNesting = true;
                }
            } else {
                stream.get();
            }
        }
        return true;
    }
    if (kind == '[') {
        for (const char expected : std::string_view("CDATA[")) {
            if (stream.get() != expected) {
                logResMgrPrintf(ZQ::LogLevel::ERROR,
                                "XMLSection::createFromStream: Bad CDATA: Expecting \"CDATA[ following \"<[\"\n");
                return false;
            }
        }
        // The text is used as written: entities inside it are not decoded and its white space is
        // not trimmed.
        char* content = stream.pCurr();
        // The terminator is found however many ']' come before it.
        while (stream && !stream.at("]]>")) {
            // Moving one byte at a time lets a]]]> end at the second bracket, giving the value a].
            stream.get();
        }
        if (!stream) {
            logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::processBang: CDATA section not closed.\n");
            return false;
        }
        *stream.pCurr() = '\0';
        stream.advance(3);
        if (current == nullptr) {
            logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::processBang: CDATA outside section.\n");
            return false;
        }
        // Null means no value yet. An empty CDATA section still sets the pointer, so text or CDATA
        // after it counts as a second value.
        if (current->m_valueText != nullptr) {
            return valueTwice("XMLSection::processBang", current, content);
        }
        current->m_valueText = content;
        return true;
    }
    // Any other construct: its first byte is passed over and the rest read as text.
    if (!hadByte) {
        std::string name;
        logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::createFromStream: Unterminated tag %s\n",
                        nameOrNull(current, name));
    }
    return hadByte;
}

// The contents are skipped unread, so an encoding named in an XML declaration has no effect on
// this parse.
bool XMLParser::processQuestionMark(WrapperStream& stream) {
    const char question = stream.get();
    RQ_ASSERT(question == '?' && "stream.get() == '?'");
    // Starts as zero and not as the opening '?', so that a '>' directly after that '?' does not
    // end the section.
    char previous = '\0';
    while (stream) {
        const char byte = stream.get();
        if (previous == '?' && byte == '>') {
            return true;
        }
        previous = byte;
    }
    logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::processQuestionMark: \"<?\" section not closed.\n");
    return false;
}

// Each turn of the loop handles one construct: a comment, CDATA or instruction, a start or end
// tag, or a run of text. It returns as soon as the root is complete, so bytes after that are not
// looked at; every other way out of the loop leads to the clean-up.
XMLSectionPtr XMLParser::createRootNode(const BinaryBlockPtr& block, bool readAttributesNow) {
    ParseStacks& stacks = threadStacks();
    stacks.pending.clear();
    stacks.open.clear();

    WrapperStream stream(block);
    XMLSection* current = nullptr;
    XMLSectionPtr root;
    bool failed = false;
    // Set after a text value: the '<' that ended it may have become its terminating zero.
    bool atTagOpen = false;
    std::string nameStorage;

    while (!failed) {
        // Text that touches the next tag has its zero written over the '<'; with a space between
        // them the zero takes the space and the '<' survives. The flag covers both cases.
        bool tag = atTagOpen;
        if (!atTagOpen) {
            char next = stream.peek();
            if (isWhiteSpace(next)) {
                stream.skipWhiteSpace();
                next = stream.peek();
            }
            tag = next == '<';
        }
        atTagOpen = false;

        if (tag) {
            stream.get(); // the '<'
            const char next = stream.peek();
            if (next == '!') {
                failed = !processBang(stream, current);
            } else if (next == '?') {
                failed = !processQuestionMark(stream);
            } else {
                const bool endTag = next == '/';
                if (endTag) {
                    stream.get();
                }
                char* tagText = stream.pCurr();
                // Up to the first '>' that is not inside a quoted attribute value.
                char quote = '\0';
                // A quote opens a value just after an '=', so a stray apostrophe in a tag does not
                // hide the '>' that ends it, while in b="x>y" the inner '>' is passed over.
                char lastSignificant = '\0';
                bool closed = false;
                while (stream) {
                    const char byte = stream.get();
                    if (quote != '\0') {
                        if (byte == quote) {
                            quote = '\0';
                            // Recorded as the last byte seen, so the '=' before the value cannot
                            // make the next quote open another one.
                            lastSignificant = byte;
                        }
                    } else if ((byte == '"' || byte == '\'') && lastSignificant == '=') {
                        quote = byte;
                    } else if (byte == '>') {
                        closed = true;
                        break;
                    } else if (!isWhiteSpace(byte)) {
                        lastSignificant = byte;
                    }
                }
                if (!closed) {
                    logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::createFromStream: Unclosed tag\n");
                    break;
                }
                // The byte just read was the '>', which makes room for the zero. Trailing white
                // space goes too, so an end tag with a space before its '>' still matches its
                // start tag.
                char* tagEnd = stream.pCurr() - 1;
                *tagEnd = '\0';
                while (tagEnd > tagText && isWhiteSpace(tagEnd[-1])) {
                    --tagEnd;
                }
                *tagEnd = '\0';

                if (endTag) {
                    if (current == nullptr) {
                        logResMgrPrintf(ZQ::LogLevel::ERROR,
                                        "XMLSection::createFromStream: Cannot have an end tag at start of file\n");
                        failed = true;
                    } else if (current->sectionName() != tagText) {
                        logResMgrPrintf(
                            ZQ::LogLevel::ERROR,
                            "XMLSection::createFromStream: Tags do not match\n\tStart tag = \"%s\"\n\tEnd tag   = "
                            "\"%s\"\n",
                            current->sectionName(), tagText);
                        failed = true;
                    } else {
                        closeElement(stacks, current, block);
                        if (stacks.open.empty()) {
                            current = nullptr;
                        } else {
                            current = stacks.open.back();
                            stacks.open.pop_back();
                        }
                    }
                } else {
                    // Tested before the name gets its zero, because in a tag with nothing between
                    // name and '/' that zero replaces the '/'.
                    const bool empty = tagEnd > tagText && tagEnd[-1] == '/';
                    char* nameEnd = tagText;
                    while (*nameEnd != '\0' && *nameEnd != '/' && !isWhiteSpace(*nameEnd)) {
                        ++nameEnd;
                    }
                    *nameEnd = '\0';
                    // The new element's level is the count of open ancestors, plus the current
                    // element, plus itself: a child of the root has 0 + 2 = 2. The limit matters
                    // because trees are destroyed and measured by recursion. An empty element is
                    // exempt, since nothing can nest in it.
                    if (!empty && current != nullptr && stacks.open.size() + 2 > XMLSection::kMaxParseDepth) {
                        logResMgrPrintf(ZQ::LogLevel::ERROR,
                                        "XMLSection::createFromStream: Tag %s is nested deeper than %zu levels\n",
                                        tagText, XMLSection::kMaxParseDepth);
                        break;
                    }
                    auto* section = new XMLSection(static_cast<const char*>(tagText));
                    // Registered before its attributes are read, so they follow it on the stack
                    // and the clean-up can reach it whatever comes next. The root goes to the
                    // smart pointer instead.
                    if (current != nullptr) {
                        stacks.pending.push_back(section);
                        ++current->m_pendingChildren;
                    } else {
                        root = XMLSectionPtr(section);
                    }
                    if (readAttributesNow && nameEnd < tagEnd) {
                        readAttributes(stacks, section, nameEnd + 1, tagEnd, empty, block);
                    } else if (nameEnd < tagEnd) {
                        // Records that attributes were there but left out. White space or a lone
                        // '/' does not set the flag.
                        section->m_attributesSkipped = std::any_of(
                            nameEnd + 1, tagEnd, [](char c) { return c != '\0' && c != '/' && !isWhiteSpace(c); });
                    }
                    if (empty) {
                        section->m_block = block;
                    } else {
                        if (current != nullptr) {
                            stacks.open.push_back(current);
                        }
                        current = section;
                    }
                }
            }
        } else {
            // Text: the value of the current element, trimmed at both ends.
            if (!stream) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::createFromStream: Unterminated tag %s\n",
                                nameOrNull(current, nameStorage));
                break;
            }
            if (current == nullptr) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::createFromStream: File must start with a tag\n");
                break;
            }
            char* text = stream.pCurr();
            char* textEnd = text;
            // textEnd follows the last byte that is not white space, so "x y " keeps the inner
            // space and loses the outer one. Leading white space was skipped at the top of the
            // loop.
            while (stream && stream.peek() != '<') {
                const char byte = stream.get();
                if (!isWhiteSpace(byte)) {
                    textEnd = stream.pCurr();
                }
            }
            // Tested before the zero is written: for text running to the very end of the block,
            // textEnd would point one past it.
            if (!stream) {
                logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::createFromStream: Unterminated tag %s\n",
                                nameOrNull(current, nameStorage));
                break;
            }
            *textEnd = '\0';
            atTagOpen = true;
            if (current->m_valueText != nullptr) {
                // A value must be one run: text on both sides of a comment or child element is
                // refused as a second value.
                failed = !valueTwice("XMLSection::createFromStream", current, text);
            } else {
                XmlSpecialChars::reduce(text);
                current->m_valueText = text;
            }
        }

        // `current` is also null before the first tag, hence the test of root. An empty root
        // element gets here without ever being current.
        if (!failed && current == nullptr && root) {
            return root;
        }
    }

    // Clean-up: the sections of unclosed elements have no owner but the stack.
    stacks.open.clear();
    // None of these is a child of another yet, so deleting each one, along with the children that
    // closed elements already own, frees every section once. `root` lets go of its own section on
    // return.
    while (!stacks.pending.empty()) {
        delete stacks.pending.back();
        stacks.pending.pop_back();
    }
    return XMLSectionPtr();
}

// The parse rewrites the block's bytes, so a caller that needs them unchanged must keep a copy. A
// null block gives null without a message; one without data gives null with an ERROR.
XMLSectionPtr XMLSection::createFromBinary(std::string tag, const BinaryBlockPtr& block) {
    ZQ_GUARD;
    if (!block) {
        return XMLSectionPtr();
    }
    // One reading of the switch serves the whole parse.
    XMLSectionPtr root = XMLParser::createRootNode(block, shouldReadXMLAttributes());
    // An empty tag keeps the name found in the document. Otherwise tagText is cleared too, because
    // a non-null tagText wins over tag.
    if (root && !tag.empty()) {
        root->naming([&](Naming& naming) {
            naming.tagText = nullptr;
            naming.tag = std::move(tag);
        });
    }
    return root;
}

XMLSectionPtr XMLSection::readBackWritten(const std::string& text) {
    return XMLParser::createRootNode(
        BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "XMLSection/check")), true);
}

// createIfMissing covers a file that cannot be read, or a null path. A file that is read but does
// not parse gives null either way, and one that parses has its root renamed to "root".
XMLSectionPtr XMLSection::createFromFile(const char* path, bool createIfMissing) {
    ZQ_GUARD;
    // Made on first use and kept until the process ends.
    static IFileSystem* const native = NativeFileSystem::create("", false, false).release();
    BinaryBlockPtr block = path != nullptr ? native->readFile(path) : BinaryBlockPtr();
    if (block) {
        return createFromBinary("root", block);
    }
    if (createIfMissing) {
        return XMLSectionPtr(new XMLSection(std::string("root")));
    }
    logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection: Could not open %s.\n", path != nullptr ? path : "");
    return XMLSectionPtr();
}

// Takes the bytes from the present position to the end, so the stream must be able to seek: at
// position 10 with the end at 50, the length is 40. A failed tellg, or nothing left, gives 0.
XMLSectionPtr XMLSection::createFromStream(std::string tag, std::istream& stream) {
    ZQ_GUARD;
    const std::istream::pos_type start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(start);
    const int64_t length = start >= 0 && end > start ? static_cast<int64_t>(end - start) : 0;
    BinaryBlockPtr block(new BinaryBlock(stream, length, "BinaryBlock/XMLSection"));
    return createFromBinary(std::move(tag), block);
}
