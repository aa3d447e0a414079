// DataSection's typed reads and writes by path, and the lists of values kept as repeated
// children with the same tag. Each one is a path operation around one typed operation.
#include "resmgr/bin_section.hpp"
#include "resmgr/datasection.hpp"

namespace {

// The value at the path, or the default when there is no section there. Nothing is created.
template <typename T, typename Read>
T readAt(DataSection& self, std::string_view path, const T& defaultValue, Read read) {
    DataSectionPtr section = self.openSection(path, false, nullptr);
    return section ? read(*section) : defaultValue;
}

// Stores the value at the path, creating the sections on the way.
template <typename Write>
bool writeAt(DataSection& self, std::string_view path, Write write, DataSectionCreator* creator = nullptr) {
    DataSectionPtr section = self.openSection(path, true, creator);
    return section ? write(*section) : false;
}

// Appends the value of every child of the path's parent whose own name is the last element.
// Every child is opened, the matching ones or not.
template <typename T, typename Read>
void readListAt(DataSection& self, std::string_view path, std::vector<T>& values, Read read) {
    std::string tag;
    DataSectionPtr parent = self.splitTagPath(path, tag, false, nullptr);
    if (!parent) {
        return;
    }
    for (DataSectionIterator it = parent->begin(); it != parent->end(); ++it) {
        DataSectionPtr child = *it;
        if (child->sectionName() == tag) {
            values.push_back(read(*child));
        }
    }
}

// Appends one new child per value after the children already there. A child that cannot be
// made is skipped; the result of each typed write is not looked at.
template <typename T, typename Write>
void writeListAt(DataSection& self, std::string_view path, const std::vector<T>& values, Write write) {
    std::string tag;
    DataSectionPtr parent = self.splitTagPath(path, tag, true, nullptr);
    if (!parent) {
        return;
    }
    for (const T& value : values) {
        DataSectionPtr child = parent->newSection(tag, nullptr);
        if (child) {
            write(*child, value);
        }
    }
}

} // namespace

// Single values. Every type has the same reader and writer shape; the macros spell them out.
#define RESMGR_READ_WRITE(Name, Type)                                                                                  \
    Type DataSection::read##Name(std::string_view path, Type defaultValue) {                                           \
        return readAt(*this, path, defaultValue, [&](DataSection& s) { return s.as##Name(defaultValue); });            \
    }                                                                                                                  \
    bool DataSection::write##Name(std::string_view path, Type value) {                                                 \
        return writeAt(*this, path, [&](DataSection& s) { return s.set##Name(value); });                               \
    }

RESMGR_READ_WRITE(Bool, bool)
RESMGR_READ_WRITE(Int, int)
RESMGR_READ_WRITE(UInt, unsigned int)
RESMGR_READ_WRITE(Long, int32_t)
RESMGR_READ_WRITE(Int64, int64_t)
RESMGR_READ_WRITE(UInt64, uint64_t)
RESMGR_READ_WRITE(Float, float)
RESMGR_READ_WRITE(Double, double)
RESMGR_READ_WRITE(Vector2, Vector2)
RESMGR_READ_WRITE(Vector3, Vector3)
RESMGR_READ_WRITE(Vector4, Vector4)
RESMGR_READ_WRITE(Matrix34, Matrix)
RESMGR_READ_WRITE(Matrix44, Matrix)

#undef RESMGR_READ_WRITE

std::string DataSection::readString(const std::string& path, const std::string& defaultValue) {
    return readAt(*this, path, defaultValue, [&](DataSection& s) { return s.asString(defaultValue, 0); });
}

std::u16string DataSection::readWideString(std::string_view path, const std::u16string& defaultValue) {
    return readAt(*this, path, defaultValue, [&](DataSection& s) { return s.asWideString(defaultValue, 0); });
}

Vector4 DataSection::readMatrix44Row(std::string_view path, int row, Vector4 defaultValue) {
    return readAt(*this, path, defaultValue, [&](DataSection& s) { return s.asMatrix44Row(row, defaultValue); });
}

std::string DataSection::readBlob(std::string_view path, const std::string& defaultValue) {
    return readAt(*this, path, defaultValue, [&](DataSection& s) { return s.asBlob(defaultValue); });
}

BinaryBlockPtr DataSection::readBinary(std::string_view path) {
    return readAt(*this, path, BinaryBlockPtr(), [](DataSection& s) { return s.asBinary(); });
}

bool DataSection::writeString(std::string_view path, std::string_view value) {
    return writeAt(*this, path, [&](DataSection& s) { return s.setString(value); });
}

bool DataSection::writeWideString(std::string_view path, const std::u16string& value) {
    return writeAt(*this, path, [&](DataSection& s) { return s.setWideString(value); });
}

bool DataSection::writeBlob(std::string_view path, const std::string& value) {
    return writeAt(*this, path, [&](DataSection& s) { return s.setBlob(value); });
}

bool DataSection::writeBinary(std::string_view path, BinaryBlockPtr value) {
    return writeAt(
        *this, path, [&](DataSection& s) { return s.setBinary(std::move(value)); }, BinSection::creator());
}

// Lists: the element default is the type's zero (the zero matrix, not the identity).
// Type is a type name, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RESMGR_READ_WRITE_LIST(Name, Type)                                                                             \
    void DataSection::read##Name##s(std::string_view path, std::vector<Type>& values) {                                \
        readListAt(*this, path, values, [](DataSection& s) { return s.as##Name(Type{}); });                            \
    }                                                                                                                  \
    void DataSection::write##Name##s(std::string_view path, const std::vector<Type>& values) {                         \
        writeListAt(*this, path, values, [](DataSection& s, const Type& value) { s.set##Name(value); });               \
    }
// NOLINTEND(bugprone-macro-parentheses)

RESMGR_READ_WRITE_LIST(Bool, bool)
RESMGR_READ_WRITE_LIST(Int, int)
RESMGR_READ_WRITE_LIST(Long, int32_t)
RESMGR_READ_WRITE_LIST(Float, float)
RESMGR_READ_WRITE_LIST(Double, double)
RESMGR_READ_WRITE_LIST(Vector2, Vector2)
RESMGR_READ_WRITE_LIST(Vector3, Vector3)
RESMGR_READ_WRITE_LIST(Vector4, Vector4)
RESMGR_READ_WRITE_LIST(Matrix34, Matrix)

#undef RESMGR_READ_WRITE_LIST

void DataSection::readStrings(std::string_view path, std::vector<std::string>& values, int flags) {
    readListAt(*this, path, values, [flags](DataSection& s) { return s.asString(std::string(), flags); });
}

void DataSection::readWideStrings(std::string_view path, std::vector<std::u16string>& values, int flags) {
    readListAt(*this, path, values, [flags](DataSection& s) { return s.asWideString(std::u16string(), flags); });
}

void DataSection::writeStrings(std::string_view path, const std::vector<std::string>& values) {
    writeListAt(*this, path, values, [](DataSection& s, const std::string& value) { s.setString(value); });
}

void DataSection::writeWideStrings(std::string_view path, const std::vector<std::u16string>& values) {
    writeListAt(*this, path, values, [](DataSection& s, const std::u16string& value) { s.setWideString(value); });
}
