// Helpers of the XML section tests: trees written as one line, parsing a text, and scoped
// settings of the process-wide attribute switches.
#pragma once

#include <string>
#include <string_view>

#include "resmgr/xml_section.hpp"
#include "test_sections.hpp"

namespace resmgr_test {

// name, then ='value' when there is one, '@' for an attribute, then the children in parentheses.
inline std::string dumpTree(const DataSectionPtr& section) {
    std::string text = section->sectionName();
    if (section->isAttribute()) {
        text += '@';
    }
    const std::string value = section->asString();
    if (!value.empty()) {
        text += "='" + value + "'";
    }
    const size_t count = section->countChildren();
    if (count != 0) {
        text += '(';
        for (size_t i = 0; i < count; ++i) {
            text += (i == 0 ? "" : " ") + dumpTree(section->openChild(i));
        }
        text += ')';
    }
    return text;
}

inline XMLSectionPtr parseXml(std::string_view text, std::string tag = {}) {
    return XMLSection::createFromBinary(std::move(tag), makeBlock(text));
}

// Sets both attribute switches for the scope and restores their start values after it.
class AttributeSwitches {
public:
    AttributeSwitches(bool read, bool write) {
        XMLSection::shouldReadXMLAttributes(read);
        XMLSection::shouldWriteXMLAttributes(write);
    }
    ~AttributeSwitches() {
        XMLSection::shouldReadXMLAttributes(false);
        XMLSection::shouldWriteXMLAttributes(true);
    }
    AttributeSwitches(const AttributeSwitches&) = delete;
    AttributeSwitches& operator=(const AttributeSwitches&) = delete;
};

} // namespace resmgr_test
