/*
 * Supplies the fallback behaviour of a section and the iterator that walks its children. A kind
 * that overrides none of these value methods reads back the caller's default, refuses writes with
 * false and has no binary content. Child lookups and iteration rest on countChildren and
 * openChild, so they work on any kind through the virtual interface. An iterator is a section
 * pointer plus an index, and it opens a child only when it is dereferenced or asked for its tag.
 */
#include "resmgr/datasection.hpp"

#include "resmgr/bin_section.hpp"
#include "resmgr/data_section_census.hpp"

// Every section reports its end here, registered or not; the census ignores one it has no entry
// for. The call takes the census's locks, so the last reference to a section must not be dropped
// while they are held.
DataSection::~DataSection() { DataSectionCensus::del(this); }

// The section interface takes its smart pointers by value, as every kind overrides it.
int DataSection::getIndex(DataSectionPtr child) { // NOLINT(performance-unnecessary-value-param)
    const size_t count = countChildren();
    for (size_t i = 0; i < count; ++i) {
        // Children match by object identity, not by name or content. A null argument matches the
        // first child that cannot be opened, and -1 is returned when nothing matches.
        if (openChild(i).get() == child.get()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string DataSection::childSectionName(size_t index) {
    // An index past the children names nothing: the empty text, not a null dereference.
    DataSectionPtr child = openChild(index);
    return child ? child->sectionName() : std::string();
}

DataSectionPtr DataSection::insertSection(std::string_view, int) { return DataSectionPtr(); }
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool DataSection::saveChild(DataSectionPtr child, bool isBinary) {
    // A null child gives false before writeEntry is reached. The child builds its own image, while
    // this section decides how to store it.
    return child && writeEntry(child->saveImage(), isBinary);
}
bool DataSection::writeEntry(const SaveImage&, bool) { return false; }
SaveImage DataSection::saveImage() {
    std::string name = sectionName();
    // The binary block is null for a kind that keeps the base asBinary, so whoever takes the image
    // must allow for that.
    return SaveImage(std::move(name), asBinary());
}
void DataSection::setParent(DataSectionPtr) {} // NOLINT(performance-unnecessary-value-param)

bool DataSection::setIsAttribute(bool) { return false; }
bool DataSection::isAttribute() { return false; }
bool DataSection::setNoXmlEscaping(bool) { return false; }
bool DataSection::noXmlEscaping() { return false; }

// The result does not tell a stored value from a missing one: asInt(7) gives 7 in both cases if 7
// is stored.
bool DataSection::asBool(bool defaultValue) { return defaultValue; }
int DataSection::asInt(int defaultValue) { return defaultValue; }
unsigned int DataSection::asUInt(unsigned int defaultValue) { return defaultValue; }
int32_t DataSection::asLong(int32_t defaultValue) { return defaultValue; }
int64_t DataSection::asInt64(int64_t defaultValue) { return defaultValue; }
uint64_t DataSection::asUInt64(uint64_t defaultValue) { return defaultValue; }
float DataSection::asFloat(float defaultValue) { return defaultValue; }
double DataSection::asDouble(double defaultValue) { return defaultValue; }
std::string DataSection::asString(const std::string& defaultValue, int) { return defaultValue; }
std::u16string DataSection::asWideString(const std::u16string& defaultValue, int) { return defaultValue; }
Vector2 DataSection::asVector2(Vector2 defaultValue) { return defaultValue; }
Vector3 DataSection::asVector3(Vector3 defaultValue) { return defaultValue; }
Vector4 DataSection::asVector4(Vector4 defaultValue) { return defaultValue; }
Matrix DataSection::asMatrix34(Matrix defaultValue) { return defaultValue; }
Matrix DataSection::asMatrix44(Matrix defaultValue) { return defaultValue; }
BinaryBlockPtr DataSection::asBinary() { return BinaryBlockPtr(); }
std::string DataSection::asBlob(const std::string& defaultValue) { return defaultValue; }

// False from a setter means that nothing was stored.
bool DataSection::setBool(bool) { return false; }
bool DataSection::setInt(int) { return false; }
bool DataSection::setUInt(unsigned int) { return false; }
bool DataSection::setLong(int32_t) { return false; }
bool DataSection::setInt64(int64_t) { return false; }
bool DataSection::setUInt64(uint64_t) { return false; }
bool DataSection::setFloat(float) { return false; }
bool DataSection::setDouble(double) { return false; }
bool DataSection::setString(std::string_view) { return false; }
bool DataSection::setWideString(std::u16string_view) { return false; }
bool DataSection::setVector2(Vector2) { return false; }
bool DataSection::setVector3(Vector3) { return false; }
bool DataSection::setVector4(Vector4) { return false; }
bool DataSection::setMatrix34(Matrix) { return false; }
bool DataSection::setMatrix44(Matrix) { return false; }
bool DataSection::setBinary(BinaryBlockPtr) { return false; } // NOLINT(performance-unnecessary-value-param)
bool DataSection::setBlob(const std::string&) { return false; }

std::string DataSection::sanitise(std::string_view text) { return std::string(text); }
std::string DataSection::unsanitise(std::string_view text) { return std::string(text); }
bool DataSection::sanitiseSectionName() { return false; }
bool DataSection::isValidSectionName() { return true; }
Vector4 DataSection::asMatrix44Row(int, Vector4 defaultValue) { return defaultValue; }

DataSectionIterator DataSection::begin() { return DataSectionIterator(DataSectionPtr(this), 0); }

// The end index is the child count at the time of the call: with three children it is 3. A loop
// that keeps this iterator does not visit children appended later.
DataSectionIterator DataSection::end() { return DataSectionIterator(DataSectionPtr(this), countChildren()); }

DataSectionIterator::DataSectionIterator(DataSectionPtr section, size_t index)
    : section_(std::move(section)), index_(index) {}

bool DataSectionIterator::operator==(const DataSectionIterator& other) const {
    // Equal positions in two different sections do not compare equal, so begin and end must come
    // from the same section.
    return index_ == other.index_ && section_.get() == other.section_.get();
}

DataSectionPtr DataSectionIterator::operator*() const {
    DataSectionPtr child = section_->openChild(index_);
    if (child) {
        return child;
    }
    return DataSectionPtr(new BinSection(section_->childSectionName(index_),
                                         BinaryBlockPtr(new BinaryBlock(nullptr, 0, "BinaryBlock/DataSection"))));
}

// Returns a copy, not a reference: ++(++it) from index 0 leaves it at 1, because the second step
// moves the temporary.
DataSectionIterator DataSectionIterator::operator++() {
    ++index_;
    return *this;
}

DataSectionIterator DataSectionIterator::operator++(int) {
    DataSectionIterator old = *this;
    ++index_;
    return old;
}

std::string DataSectionIterator::tag() const { return section_->childSectionName(index_); }
