// Resource manager: DataSection, the hierarchical data interface.
//
// A section is a named node with an optional value of its own and an ordered list of named
// children (several children may share a tag). Binary, XML and directory sections implement it.
// Sections are always held through DataSectionPtr; the base class supplies the default of every
// operation a kind may leave out, the child iterator and the factory interface of the kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cstdrq/smartpointer.hpp"
#include "math/matrix.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "resmgr/binary_block.hpp"

class DataSection;
class DataSectionIterator;
using DataSectionPtr = SmartPointer<DataSection>;

// What a save writes for one section: the name of its entry and its bytes, read together in one
// step of the section, so that a change, or a save under another name, made on another thread
// comes wholly before or wholly after it. Made only by a section's saveImage.
class SaveImage {
public:
    const std::string& name() const { return name_; }
    // Null when the section could not be written (the writer has logged why).
    const BinaryBlockPtr& content() const { return content_; }

private:
    friend class DataSection;
    SaveImage(std::string name, BinaryBlockPtr content) : name_(std::move(name)), content_(std::move(content)) {}

    std::string name_;
    BinaryBlockPtr content_;
};

// Factory of one section kind; its instances are static objects of the kinds.
class DataSectionCreator {
public:
    virtual DataSectionPtr create(DataSectionPtr parent, std::string tag) = 0;
    virtual DataSectionPtr load(DataSectionPtr parent, std::string tag, BinaryBlockPtr block) = 0;

protected:
    ~DataSectionCreator() = default;
};

class DataSection : public SafeReferenceCountBase<StandardDeleter> {
public:
    // Takes the section out of the census of open sections.
    ~DataSection() override;

    // Children. A kind must supply those without a body here.
    virtual size_t countChildren() = 0;
    virtual int getIndex(DataSectionPtr child);
    virtual DataSectionPtr openChild(size_t index) = 0;
    virtual std::string childSectionName(size_t index);
    virtual DataSectionPtr newSection(std::string tag, DataSectionCreator* creator = nullptr) = 0;
    virtual DataSectionPtr insertSection(std::string_view tag, int index);
    virtual DataSectionPtr findChild(std::string_view tag, DataSectionCreator* creator = nullptr) = 0;
    virtual void delChild(DataSectionPtr child) = 0;
    virtual void delChild(std::string_view tag) = 0;
    virtual void delChildren() = 0;
    virtual std::string sectionName() = 0;
    virtual int64_t bytes() = 0;
    virtual bool save(std::string_view saveAsFileName = {}) = 0;
    // Writes the child's image (its saveImage) as an entry of this section: every save of an
    // entry goes through writeEntry with an image taken in one step.
    bool saveChild(DataSectionPtr child, bool isBinary);
    // Writes the image as the entry of its name; the base refuses (false). A kind that stores
    // its children as files (DirSection) writes it there; BinSection passes true, XMLSection false.
    virtual bool writeEntry(const SaveImage& image, bool isBinary);
    // The section's name and bytes as a save writes them. The base reads sectionName, then
    // asBinary; the kinds shared across threads (XML, binary) read both in one locked step.
    virtual SaveImage saveImage();
    virtual void setParent(DataSectionPtr parent);

    // Flags that mean something only to the XML kind.
    virtual bool setIsAttribute(bool flag);
    virtual bool isAttribute();
    virtual bool setNoXmlEscaping(bool flag);
    virtual bool noXmlEscaping();

    // Typed reads: the section's value, or the default given.
    virtual bool asBool(bool defaultValue);
    virtual int asInt(int defaultValue);
    virtual unsigned int asUInt(unsigned int defaultValue);
    virtual int32_t asLong(int32_t defaultValue);
    virtual int64_t asInt64(int64_t defaultValue);
    virtual uint64_t asUInt64(uint64_t defaultValue);
    virtual float asFloat(float defaultValue);
    virtual double asDouble(double defaultValue);
    virtual std::string asString(const std::string& defaultValue = std::string(), int flags = 0);
    virtual std::u16string asWideString(const std::u16string& defaultValue = std::u16string(), int flags = 0);
    virtual Vector2 asVector2(Vector2 defaultValue);
    virtual Vector3 asVector3(Vector3 defaultValue);
    virtual Vector4 asVector4(Vector4 defaultValue);
    virtual Matrix asMatrix34(Matrix defaultValue);
    virtual Matrix asMatrix44(Matrix defaultValue);
    virtual BinaryBlockPtr asBinary();
    virtual std::string asBlob(const std::string& defaultValue = std::string());

    // Typed writes: whether the value was stored.
    virtual bool setBool(bool value);
    virtual bool setInt(int value);
    virtual bool setUInt(unsigned int value);
    virtual bool setLong(int32_t value);
    virtual bool setInt64(int64_t value);
    virtual bool setUInt64(uint64_t value);
    virtual bool setFloat(float value);
    virtual bool setDouble(double value);
    virtual bool setString(std::string_view value);
    virtual bool setWideString(std::u16string_view value);
    virtual bool setVector2(Vector2 value);
    virtual bool setVector3(Vector3 value);
    virtual bool setVector4(Vector4 value);
    virtual bool setMatrix34(Matrix value);
    virtual bool setMatrix44(Matrix value);
    virtual bool setBinary(BinaryBlockPtr block);
    virtual bool setBlob(const std::string& value);

    virtual std::string sanitise(std::string_view text);
    virtual std::string unsanitise(std::string_view text);
    virtual bool sanitiseSectionName();
    virtual bool isValidSectionName();
    virtual Vector4 asMatrix44Row(int row, Vector4 defaultValue);

    // ---- Whole trees, through the virtual interface of any kind ----

    // Deep copy of the source into this section. Two binary sections share nothing: this one gets
    // a private copy of the source's bytes (with modifyCurrent) or a child named like the source
    // holding them. Any other pair: with modifyCurrent this section first takes the source's value
    // and attribute flag and loses its children; then copies of the source's children are
    // appended. A source that is this section or one of its ancestors is refused with an ERROR
    // and nothing changes (the copies would join the tree being copied); so for the merging copy.
    void copy(DataSectionPtr source, bool modifyCurrent = true);
    // Merging copy: this section takes the source's text value, and each source child is merged
    // into the first child of this section with its name (made when missing).
    void copySections(DataSectionPtr source);
    // Appends a deep copy of every source child named `tag`. Refused with an ERROR, changing
    // nothing, when this section lies inside one of those children; the source itself may be this
    // section or an ancestor (the copies are appended beside the children copied).
    void copySections(DataSectionPtr source, std::string_view tag);
    // Three-way comparisons: names (byte order, shorter first), then text values (compare) and
    // child counts (this one's minus the other's), then the children pairwise by index;
    // binaryCompare looks at binary content in place of text, and only for childless sections.
    // A null other section gives 1.
    int compare(DataSectionPtr other);
    int binaryCompare(DataSectionPtr other);
    // Sets the watcher at each section's path (children first) from the section's text value; a
    // path whose watcher is registered with blanks for dots is tried again that way. Values no
    // watcher took are logged at INFO.
    void setWatcherValues(std::string path);

    // Iteration over the children; both ends hold a reference to this section.
    DataSectionIterator begin();
    DataSectionIterator end();

    // ---- Paths: tags separated by '/', matched byte for byte, relative to this section ----

    // The section at the path (this section for an empty path), or null. Doubled and trailing
    // '/' count as one; a leading '/' names a child with an empty tag. With makeNewSection,
    // missing sections are created on the way; the creator is used for the last element only.
    DataSectionPtr openSection(std::string_view path, bool makeNewSection = false,
                               DataSectionCreator* creator = nullptr);
    // The section holding the path's last element (opened as openSection does), with that
    // element written to `tag`; null, and `tag` untouched, when it does not exist.
    DataSectionPtr splitTagPath(std::string_view path, std::string& tag, bool makeNewSection = false,
                                DataSectionCreator* creator = nullptr);
    // Appends every child named by the path's last element under the first section its other
    // elements lead to.
    void openSections(std::string_view path, std::vector<DataSectionPtr>& sections);
    DataSectionPtr openFirstSection();
    // Deletes the first section at the path; every '/' separates, so 'a//b' looks for an empty
    // tag under 'a'. True when a section was found and its parent asked to delete it.
    bool deleteSection(std::string_view path);
    // Deletes every section at the path, first match first; ends as soon as a deletion leaves
    // the parent's children as they were (a kind that never removes children).
    void deleteSections(std::string_view path);

    // A section of the right kind for the bytes: the creator's, when one is given; XML when the
    // first byte after blanks, tabs, CR and LF is '<' and the bytes parse; binary otherwise.
    // With useGivenBlock false, XML is parsed from a private copy and text that fails to parse
    // becomes a binary section over the given block (logged at INFO); with useGivenBlock true
    // such text gives null.
    static DataSectionPtr createAppropriateSection(std::string tag, BinaryBlockPtr block, bool useGivenBlock,
                                                   DataSectionCreator* creator);
    // Resolves the parent and tag of a section saved under a new file name: the resource
    // root's root section for a bare name, else the resource root's section for the part before
    // the last '/'. False, with an ERROR logged and both left unchanged, when it does not exist.
    static bool splitSaveAsFileName(std::string_view fileName, DataSectionPtr& parent, std::string& tag);

    // ---- Typed values by path: readers return the default for a missing section, writers
    // create the sections on the way ----

    bool readBool(std::string_view path, bool defaultValue);
    int readInt(std::string_view path, int defaultValue);
    unsigned int readUInt(std::string_view path, unsigned int defaultValue);
    int32_t readLong(std::string_view path, int32_t defaultValue);
    int64_t readInt64(std::string_view path, int64_t defaultValue);
    uint64_t readUInt64(std::string_view path, uint64_t defaultValue);
    float readFloat(std::string_view path, float defaultValue);
    double readDouble(std::string_view path, double defaultValue);
    std::string readString(const std::string& path, const std::string& defaultValue);
    std::u16string readWideString(std::string_view path, const std::u16string& defaultValue);
    Vector2 readVector2(std::string_view path, Vector2 defaultValue);
    Vector3 readVector3(std::string_view path, Vector3 defaultValue);
    Vector4 readVector4(std::string_view path, Vector4 defaultValue);
    Matrix readMatrix34(std::string_view path, Matrix defaultValue);
    Matrix readMatrix44(std::string_view path, Matrix defaultValue);
    Vector4 readMatrix44Row(std::string_view path, int row, Vector4 defaultValue);
    std::string readBlob(std::string_view path, const std::string& defaultValue);
    BinaryBlockPtr readBinary(std::string_view path);

    bool writeBool(std::string_view path, bool value);
    bool writeInt(std::string_view path, int value);
    bool writeUInt(std::string_view path, unsigned int value);
    bool writeLong(std::string_view path, int32_t value);
    bool writeInt64(std::string_view path, int64_t value);
    bool writeUInt64(std::string_view path, uint64_t value);
    bool writeFloat(std::string_view path, float value);
    bool writeDouble(std::string_view path, double value);
    bool writeString(std::string_view path, std::string_view value);
    bool writeWideString(std::string_view path, const std::u16string& value);
    bool writeVector2(std::string_view path, Vector2 value);
    bool writeVector3(std::string_view path, Vector3 value);
    bool writeVector4(std::string_view path, Vector4 value);
    bool writeMatrix34(std::string_view path, Matrix value);
    bool writeMatrix44(std::string_view path, Matrix value);
    bool writeBlob(std::string_view path, const std::string& value);
    // The last element, when it has to be made, may be made as a binary section.
    bool writeBinary(std::string_view path, BinaryBlockPtr value);

    // Lists: the children of the path's parent that carry its last element as their tag, one
    // value each. Readers append to the vector (a value the child cannot give reads as zero or
    // empty); writers append new children after those already there.
    void readBools(std::string_view path, std::vector<bool>& values);
    void readInts(std::string_view path, std::vector<int>& values);
    void readLongs(std::string_view path, std::vector<int32_t>& values);
    void readFloats(std::string_view path, std::vector<float>& values);
    void readDoubles(std::string_view path, std::vector<double>& values);
    void readStrings(std::string_view path, std::vector<std::string>& values, int flags);
    void readWideStrings(std::string_view path, std::vector<std::u16string>& values, int flags);
    void readVector2s(std::string_view path, std::vector<Vector2>& values);
    void readVector3s(std::string_view path, std::vector<Vector3>& values);
    void readVector4s(std::string_view path, std::vector<Vector4>& values);
    void readMatrix34s(std::string_view path, std::vector<Matrix>& values);

    void writeBools(std::string_view path, const std::vector<bool>& values);
    void writeInts(std::string_view path, const std::vector<int>& values);
    void writeLongs(std::string_view path, const std::vector<int32_t>& values);
    void writeFloats(std::string_view path, const std::vector<float>& values);
    void writeDoubles(std::string_view path, const std::vector<double>& values);
    void writeStrings(std::string_view path, const std::vector<std::string>& values);
    void writeWideStrings(std::string_view path, const std::vector<std::u16string>& values);
    void writeVector2s(std::string_view path, const std::vector<Vector2>& values);
    void writeVector3s(std::string_view path, const std::vector<Vector3>& values);
    void writeVector4s(std::string_view path, const std::vector<Vector4>& values);
    void writeMatrix34s(std::string_view path, const std::vector<Matrix>& values);

protected:
    DataSection() = default;
    static SaveImage makeSaveImage(std::string name, BinaryBlockPtr content) {
        return SaveImage(std::move(name), std::move(content));
    }
};

// Walks a section's children by index. Every dereference opens the child again.
class DataSectionIterator {
public:
    DataSectionIterator(DataSectionPtr section, size_t index);

    bool operator==(const DataSectionIterator& other) const;
    bool operator!=(const DataSectionIterator& other) const { return !(*this == other); }

    // The child at the index; a child that cannot be opened comes back as an empty binary
    // section named by childSectionName, never as null.
    DataSectionPtr operator*() const;
    DataSectionIterator operator++();
    DataSectionIterator operator++(int);

    std::string tag() const;

private:
    DataSectionPtr section_;
    size_t index_;
};
