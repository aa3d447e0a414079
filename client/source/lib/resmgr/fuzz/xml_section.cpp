// Fuzz harness of the XML section parser: the input is parsed in place with attributes read or
// not (its first byte chooses), the tree is walked and written, and the written text must parse
// again to a tree that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "resmgr/binary_block.hpp"
#include "resmgr/xml_section.hpp"

namespace {

// Reads every typed value of every section, so each reader sees the parsed texts.
void walk(const DataSectionPtr& section) {
    static_cast<void>(section->sectionName());
    static_cast<void>(section->asInt(0));
    static_cast<void>(section->asUInt64(0));
    static_cast<void>(section->asDouble(0));
    static_cast<void>(section->asVector3(Vector3()));
    static_cast<void>(section->asVector4(Vector4()));
    static_cast<void>(section->asBlob());
    static_cast<void>(section->asWideString());
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        walk(section->openChild(i));
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A tree the text form carries unchanged: names of letters, digits and "_.:-" not starting with a
// digit, '.' or '-', and values without blanks at either end (the parser trims values).
bool isPlain(const DataSectionPtr& section) {
    const std::string name = section->sectionName();
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.' || name[0] == '-') {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != ':' && c != '-') {
            return false;
        }
    }
    const std::string value = section->asString();
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) {
        return false;
    }
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        if (!isPlain(section->openChild(i))) {
            return false;
        }
    }
    return true;
}

std::string text(const BinaryBlockPtr& block) {
    return block ? std::string(block->cdata(), static_cast<size_t>(block->len())) : std::string();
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

    // The written text of a plain tree parses back to a tree that writes the same text.
    if (!isPlain(root)) {
        return 0;
    }
    const std::string written = text(root->asBinary());
    const XMLSectionPtr again = XMLSection::createFromBinary(
        "", BinaryBlockPtr(new BinaryBlock(written.data(), static_cast<int64_t>(written.size()), "fuzz")));
    if (!again || text(again->asBinary()) != written) {
        std::abort();
    }
    return 0;
}
