// Resource manager: XMLSection, the data-section kind that holds one element of an XML document
// (a name, an optional text value and ordered children, attributes among them), with its
// in-place parser, its writer and the text forms of its typed values.
//
// Parsed sections do not copy their text: the parser ends names and values with zero bytes
// inside the block it reads and the sections point there, keeping the block alive. A name or
// value becomes the section's own only when it is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"

class XMLSection;
using XMLSectionPtr = SmartPointer<XMLSection>;

class XMLSectionCreator final : public DataSectionCreator {
public:
    // A new empty section with the tag; the parent is not used.
    DataSectionPtr create(DataSectionPtr parent, std::string tag) override;
    // createFromBinary of the tag and the block; the parent is not used.
    DataSectionPtr load(DataSectionPtr parent, std::string tag, BinaryBlockPtr block) override;
};

class XMLSection : public DataSection {
public:
    // Deepest element nesting a parsed document may have; deeper documents are refused.
    static constexpr size_t kMaxParseDepth = 1024;

    // Keeps the pointer (null allowed) as the name, without copying; an invalid name is logged at
    // INFO and the section is made all the same.
    explicit XMLSection(const char* tag);
    // Takes the name over; checked and logged the same way.
    explicit XMLSection(std::string tag);
    ~XMLSection() override;

    XMLSection(const XMLSection&) = delete;
    XMLSection& operator=(const XMLSection&) = delete;

    // ---- Factories (the parser) ----

    // Parses the block's bytes in place; null (with an ERROR logged) when they are not a valid
    // document. A non-empty tag replaces the root element's name.
    static XMLSectionPtr createFromBinary(std::string tag, const BinaryBlockPtr& block);
    // Reads the file whole through a native file system and parses it with the tag "root"; a
    // missing or unreadable file gives an empty "root" section with createIfMissing, else null.
    static XMLSectionPtr createFromFile(const char* path, bool createIfMissing = false);
    // Parses everything from the stream's position to its end.
    static XMLSectionPtr createFromStream(std::string tag, std::istream& stream);
    static XMLSectionCreator* creator();

    // ---- Process-wide switches ----

    // False for a null or empty name, a first byte that is a digit or 0x80 and above, and a name
    // holding ' ', '/' or '\'; always true while tag checking is off.
    static bool isValidXMLTag(const char* tag);
    static bool tagCheckingEnabled();
    static void setTagCheckingEnabled(bool enabled);
    // Whether the parser reads attributes (false at start) and the writer writes attribute
    // children as attributes (true at start); the watchers "config/shouldReadXMLAttributes" and
    // "config/shouldWriteXMLAttributes" show and change them.
    static bool shouldReadXMLAttributes();
    static void shouldReadXMLAttributes(bool value);
    static bool shouldWriteXMLAttributes();
    static void shouldWriteXMLAttributes(bool value);

    // ---- Tree ----

    // A new child constructed on the name pointer (kept, not copied) before position
    // min(index, count), or appended for -1 or any negative index; clears the attribute flag.
    XMLSection* addChild(const char* tag, int index = -1);

    size_t countChildren() override;
    DataSectionPtr openChild(size_t index) override;
    DataSectionPtr newSection(std::string tag, DataSectionCreator* creator = nullptr) override;
    DataSectionPtr insertSection(std::string_view tag, int index) override;
    DataSectionPtr findChild(std::string_view tag, DataSectionCreator* creator = nullptr) override;
    void delChild(DataSectionPtr child) override;
    void delChild(std::string_view tag) override;
    void delChildren() override;
    std::string sectionName() override;
    int64_t bytes() override;
    bool save(std::string_view saveAsFileName = {}) override;
    void setParent(DataSectionPtr parent) override;
    SaveImage saveImage() override;

    bool setIsAttribute(bool flag) override;
    bool isAttribute() override;
    // The raw-value flag: the writer writes the value (and its attributes' values) unescaped.
    bool setNoXmlEscaping(bool flag) override;
    bool noXmlEscaping() override;
    bool setRawValue(bool flag) { return setNoXmlEscaping(flag); }
    bool isRawValue() { return noXmlEscaping(); }

    // ---- Typed values ----

    bool asBool(bool defaultValue) override;
    int asInt(int defaultValue) override;
    unsigned int asUInt(unsigned int defaultValue) override;
    int32_t asLong(int32_t defaultValue) override;
    int64_t asInt64(int64_t defaultValue) override;
    uint64_t asUInt64(uint64_t defaultValue) override;
    float asFloat(float defaultValue) override;
    double asDouble(double defaultValue) override;
    std::string asString(const std::string& defaultValue = std::string(), int flags = 0) override;
    std::u16string asWideString(const std::u16string& defaultValue = std::u16string(), int flags = 0) override;
    Vector2 asVector2(Vector2 defaultValue) override;
    Vector3 asVector3(Vector3 defaultValue) override;
    Vector4 asVector4(Vector4 defaultValue) override;
    Matrix asMatrix34(Matrix defaultValue) override;
    Matrix asMatrix44(Matrix defaultValue) override;
    // The section written as XML text, in a block named "BinaryBlock/XMLSection"; null when the
    // text could not be written or would not load back (see writeToStream). A value holding a
    // zero byte cannot be written: the text would load back cut.
    BinaryBlockPtr asBinary() override;
    std::string asBlob(const std::string& defaultValue = std::string()) override;
    Vector4 asMatrix44Row(int row, Vector4 defaultValue) override;

    bool setBool(bool value) override;
    bool setInt(int value) override;
    bool setUInt(unsigned int value) override;
    bool setLong(int32_t value) override;
    bool setInt64(int64_t value) override;
    bool setUInt64(uint64_t value) override;
    bool setFloat(float value) override;
    bool setDouble(double value) override;
    bool setString(std::string_view value) override;
    bool setWideString(std::u16string_view value) override;
    bool setVector2(Vector2 value) override;
    bool setVector3(Vector3 value) override;
    bool setVector4(Vector4 value) override;
    bool setMatrix34(Matrix value) override;
    bool setMatrix44(Matrix value) override;
    bool setBlob(const std::string& value) override;

    // ---- Names ----

    // ' ' becomes "..", and back.
    std::string sanitise(std::string_view text) override;
    std::string unsanitise(std::string_view text) override;
    // Sanitises the own name and prefixes "id." when it begins with a digit; true when it changed.
    bool sanitiseSectionName() override;
    bool isValidSectionName() override;

    // ---- Writer ----

    // Writes this section and its subtree at the indent level (tabs); false when the stream
    // failed. The subtree is copied in one locked step first, and the check, the text and the read
    // back all work on that copy, whatever other threads change meanwhile. A repeated attribute name is written as a
    // child element (the tree is not changed: a write only reads it). Every section image and save goes through here: a
    // tree holding a name that would not read back (empty; a zero byte, blank, '/', '<', '>' or quote; a leading
    // '!' or '?'; '=' in an attribute), a value holding a zero byte, or an element with an end tag more than
    // kMaxParseDepth levels deep (counted from level 0), is refused with an ERROR naming it, before anything is
    // written. The text is then made whole and read back through the parser, and written only when
    // it loads back as this tree (names, attribute marks, values, children); a raw value counts as
    // the text its entities stand for. At level 0 such a name of the section itself is written as
    // "root", like a name isValidSectionName refuses. Attribute values are always escaped.
    bool writeToStream(std::ostream& stream, int level);

    // ---- Helpers no operation of the system calls ----

    // An estimate of the owned texts and child tables of the subtree.
    size_t sizeInBytes() const;
    // Ends the text after its last non-space character; returns its first non-space character.
    static char* stripWhitespace(char* text);
    // Exchanges every field but the reference count (and the mutex).
    void swap(XMLSection& other);

    // UTF-8 text to UTF-16 and back, as the wide-text readers and writers store it.
    static std::u16string decodeWideString(const std::string& text);
    static std::string encodeWideString(std::u16string_view text);
    // True when errno is not ERANGE and the value is non-zero or the text is exactly "0"; logs
    // the reader's name, the text and the section's name otherwise.
    static bool checkConversion(XMLSection& section, long long value, const char* text, const char* readerName);

private:
    friend class XMLParser;

    // One mutex for the name, parent, value, flags and children of every XML section of the
    // process: sections are shared across threads through the section cache, and a save copies a
    // whole subtree (whose children may be handed out and changed on their own) in one hold of it.
    // Not recursive: code holding it reads the fields directly and never calls an operation that
    // takes it; sections dropped under it are released after it.
    static std::mutex& treeMutex();
    template <typename F>
    static auto locked(F&& f) {
        std::lock_guard<std::mutex> lock(treeMutex());
        return f();
    }

    // A subtree as one locked reading took it: what the writer checks, writes and compares.
    struct TreeCopy {
        std::string name;
        // The whole value, with its length (a zero byte in it included).
        std::string value;
        bool isAttribute = false;
        bool isRawValue = false;
        bool attributesSkipped = false;
        std::vector<TreeCopy> children;
    };
    // Copies the subtree `depth` levels below the written root; the caller holds the mutex. A
    // section below kMaxParseDepth + 1 levels is not copied: a tree that deep is refused by the
    // check of its ancestors before anything reads it.
    void copyLocked(TreeCopy& out, size_t depth) const;
    // The copy's text at the indent level, made whole and read back through the parser; false
    // (with an ERROR) when the copy holds something the text would not load back as.
    static bool textOf(const TreeCopy& tree, int level, bool writeAttributes, std::string& text);
    // The value, copied under the mutex.
    std::string valueString() const;
    std::string formatFloat(float value) const;
    // The writer's passes over a copy: the check (names, values and nesting, logging the first
    // that fails), the text, and the comparison with what the parser read back.
    // `writeAttributes` is the write switch as the save read it once.
    static bool readsBack(const TreeCopy& tree, size_t depth, bool writeAttributes);
    static void splitChildren(const TreeCopy& tree, bool writeAttributes, std::vector<const TreeCopy*>& attributes,
                              std::vector<const TreeCopy*>& elements);
    static void writeElement(const TreeCopy& tree, std::ostream& stream, int level, bool writeAttributes);
    static bool loadsBackAs(const TreeCopy& tree, const TreeCopy& loaded, size_t depth, bool writeAttributes);
    // The text a write made, as the parser reads it with attributes.
    static XMLSectionPtr readBackWritten(const std::string& text);
    // Adds a child on the name pointer; the caller holds the mutex.
    XMLSection* addChildLocked(const char* tag, int index);
    size_t sizeInBytesLocked() const;
    // The parsed value while it is not the own one; only the parser and code holding the mutex.
    const char* valueText() const { return m_valueText != nullptr ? m_valueText : m_value.c_str(); }

    // Set by a parse that left this element's attributes unread (the read switch was off): its
    // parsed form is not the text it came from, so no save writes it over that text.
    bool m_attributesSkipped = false;
    // The name and the parent, decided and changed together by a save under a new name.
    struct Naming {
        // The parsed name (kept where the parser ended it) until the name becomes the own one.
        const char* tagText = nullptr;
        std::string tag;
        DataSectionPtr parent;

        std::string name() const { return tagText != nullptr ? std::string(tagText) : tag; }
        // Makes the name the section's own, so that a change replaces the parsed one.
        void own() {
            if (tagText != nullptr) {
                tag = tagText;
                tagText = nullptr;
            }
        }
    };
    // Runs `f` on the name and parent under the mutex and answers what it answers.
    template <typename F>
    auto naming(F&& f) {
        return locked([&] { return f(m_naming); });
    }
    template <typename F>
    auto naming(F&& f) const {
        return locked([&] { return f(static_cast<const Naming&>(m_naming)); });
    }

    const char* m_valueText = nullptr;
    std::string m_value;
    uint32_t m_pendingChildren = 0;
    bool m_isAttribute = false;
    bool m_isRawValue = false;
    std::vector<XMLSectionPtr> m_children;
    Naming m_naming;
    BinaryBlockPtr m_block;
    int64_t m_floatPrecision = 4;
};

// Ends tag checking while it lives (for every thread); its end switches checking on, whatever
// it was before.
class XMLSectionTagCheckingStopper {
public:
    XMLSectionTagCheckingStopper();
    ~XMLSectionTagCheckingStopper();
    XMLSectionTagCheckingStopper(const XMLSectionTagCheckingStopper&) = delete;
    XMLSectionTagCheckingStopper& operator=(const XMLSectionTagCheckingStopper&) = delete;
};
