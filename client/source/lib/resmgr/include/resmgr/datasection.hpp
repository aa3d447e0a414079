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

#include "cstdrq/smartpointer.hpp"
#include "math/matrix.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "resmgr/binary_block.hpp"

class DataSection;
class DataSectionIterator;
using DataSectionPtr = SmartPointer<DataSection>;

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
    virtual bool saveChild(DataSectionPtr child, bool isBinary);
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

    // Iteration over the children; both ends hold a reference to this section.
    DataSectionIterator begin();
    DataSectionIterator end();

    // Resolves the parent and tag of a section saved under a new file name.
    static bool splitSaveAsFileName(std::string_view fileName, DataSectionPtr& parent, std::string& tag);

protected:
    DataSection() = default;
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
