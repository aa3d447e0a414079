// Fuzz harness of the XML section parser: the input is parsed in place with attributes read or
// not (its first byte chooses), every typed value of the tree is read, and the tree is saved and
// loaded again as a caller would: a save that is given must load back with the same names and
// values, and write the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resmgr/binary_block.hpp"
#include "resmgr/xml_section.hpp"

namespace {

// Reads every typed value of every section, so each reader sees the parsed texts.
void walk(const DataSectionPtr& section) {
    static_cast<void>(section->sectionName());
    static_cast<void>(section->asBool(false));
    static_cast<void>(section->asInt(0));
    static_cast<void>(section->asUInt(0));
    static_cast<void>(section->asLong(0));
    static_cast<void>(section->asInt64(0));
    static_cast<void>(section->asUInt64(0));
    static_cast<void>(section->asDouble(0));
    static_cast<void>(section->asFloat(0));
    static_cast<void>(section->asVector2(Vector2()));
    static_cast<void>(section->asVector3(Vector3()));
    static_cast<void>(section->asVector4(Vector4()));
    static_cast<void>(section->asMatrix44Row(1, Vector4()));
    static_cast<void>(section->asBlob());
    static_cast<void>(section->asWideString());
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        walk(section->openChild(i));
    }
}

// The children in the order a save writes them: those written as attributes (the first marked
// child of each name), then the others.
std::vector<DataSectionPtr> savedOrder(const DataSectionPtr& section) {
    std::vector<DataSectionPtr> attributes;
    std::vector<DataSectionPtr> elements;
    std::set<std::string> attributeNames;
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        DataSectionPtr child = section->openChild(i);
        const bool attribute = child->isAttribute() && XMLSection::shouldWriteXMLAttributes() &&
                               attributeNames.insert(child->sectionName()).second;
        (attribute ? attributes : elements).push_back(std::move(child));
    }
    attributes.insert(attributes.end(), elements.begin(), elements.end());
    return attributes;
}

// The loaded tree holds the saved one's values, and below the roots (whose names a load
// replaces) its names, child by child.
bool sameTree(const DataSectionPtr& saved, const DataSectionPtr& loaded, bool isRoot) {
    if ((!isRoot && saved->sectionName() != loaded->sectionName()) || saved->asString() != loaded->asString()) {
        return false;
    }
    const std::vector<DataSectionPtr> children = savedOrder(saved);
    if (loaded->countChildren() != children.size()) {
        return false;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (!sameTree(children[i], loaded->openChild(i), false)) {
            return false;
        }
    }
    return true;
}

std::string text(const BinaryBlockPtr& block) {
    return block ? std::string(block->cdata(), static_cast<size_t>(block->len())) : std::string();
}

XMLSectionPtr load(const std::string& bytes) {
    return XMLSection::createFromBinary(
        "", BinaryBlockPtr(new BinaryBlock(bytes.data(), static_cast<int64_t>(bytes.size()), "fuzz")));
}

// The first non-empty value in document order, or the empty text.
std::string firstValue(const DataSectionPtr& section) {
    std::string value = section->asString();
    const size_t count = section->countChildren();
    for (size_t i = 0; value.empty() && i < count; ++i) {
        value = firstValue(section->openChild(i));
    }
    return value;
}

// The first of the sections that lie deepest, for a new child that nests one level more.
DataSectionPtr deepest(const DataSectionPtr& section, size_t depth, size_t& deepestDepth) {
    DataSectionPtr found = section;
    deepestDepth = depth;
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        size_t childDepth = 0;
        DataSectionPtr below = deepest(section->openChild(i), depth + 1, childDepth);
        if (childDepth > deepestDepth) {
            found = std::move(below);
            deepestDepth = childDepth;
        }
    }
    return found;
}

// A save is refused only for a name the parser would read back differently or for nesting
// deeper than it reads (the tree has no other way to fail); any save given loads back as the
// same tree (attributes ahead of elements, as XML writes them) and writes the same text again.
void saveAndLoadBack(const XMLSectionPtr& root) {
    const BinaryBlockPtr saved = root->asBinary();
    if (!saved) {
        return;
    }
    const std::string written = text(saved);
    const XMLSectionPtr again = load(written);
    if (!again || !sameTree(root, again, true) || text(again->asBinary()) != written) {
        std::abort();
    }
    walk(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    XMLSection::shouldReadXMLAttributes((data[0] & 1) != 0);
    const BinaryBlockPtr block(new BinaryBlock(data + 1, static_cast<int64_t>(size - 1), "fuzz"));
    const XMLSectionPtr root = XMLSection::createFromBinary("", block);
    if (!root) {
        return 0;
    }
    walk(root);
    saveAndLoadBack(root);

    // A caller's new child named by text from the file (its name is any bytes a value can hold),
    // below the deepest section, so that it may nest deeper than a file can.
    size_t depth = 0;
    deepest(root, 0, depth)->newSection(firstValue(root))->setString("v");
    saveAndLoadBack(root);
    return 0;
}
