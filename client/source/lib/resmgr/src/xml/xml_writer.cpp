// The XML writer: tab-indented elements, one per line, with the value on the start tag's line.
#include <set>
#include <sstream>

#include "resmgr/xml_section.hpp"
#include "resmgr/xml_special_chars.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgrPrintf;

namespace {

void tabs(std::ostream& stream, int count) {
    for (int i = 0; i < count; ++i) {
        stream << '\t';
    }
}

void lineEnd(std::ostream& stream) { stream << '\n' << std::flush; }

} // namespace

bool XMLSection::writeToStream(std::ostream& stream, int level) {
    tabs(stream, level);
    const std::string name = level == 0 && !isValidSectionName() ? std::string("root") : sectionName();
    stream << '<' << name;

    bool hasElementChildren = !m_children.empty();
    if (shouldWriteXMLAttributes()) {
        hasElementChildren = false;
        std::set<std::string> written;
        for (const XMLSectionPtr& child : m_children) {
            if (!child->m_isAttribute) {
                hasElementChildren = true;
                continue;
            }
            std::string childName = child->sectionName();
            if (!written.insert(childName).second) {
                logResMgrPrintf(
                    ZQ::LogLevel::ERROR,
                    "XMLSection::writeToStream: The attribute \"%s\" can not be saved as an attribute because an "
                    "attribute already exists with its name.",
                    childName);
                child->m_isAttribute = false;
                hasElementChildren = true;
                continue;
            }
            stream << '\n';
            tabs(stream, level + 2);
            const char* value = child->valueText();
            stream << childName << "=\"" << (m_isRawValue ? std::string(value) : XmlSpecialChars::expand(value)) << '"';
        }
    }

    const char* value = valueText();
    if (!hasElementChildren && value[0] == '\0') {
        stream << " />";
        lineEnd(stream);
        return static_cast<bool>(stream);
    }

    stream << '>';
    if (value[0] != '\0') {
        std::string text = value;
        if (!m_isRawValue) {
            text = XmlSpecialChars::expand(value);
            std::erase(text, '\r');
        }
        stream << '\t' << text;
    }
    if (!m_children.empty()) {
        lineEnd(stream);
        const bool skipAttributes = shouldWriteXMLAttributes();
        for (const XMLSectionPtr& child : m_children) {
            if (!(skipAttributes && child->m_isAttribute)) {
                child->writeToStream(stream, level + 1);
            }
        }
        tabs(stream, level);
    } else {
        stream << '\t';
    }
    stream << "</" << name << '>';
    lineEnd(stream);
    return static_cast<bool>(stream);
}

BinaryBlockPtr XMLSection::asBinary() {
    std::ostringstream stream;
    if (!writeToStream(stream, 0)) {
        return BinaryBlockPtr();
    }
    const std::string text = stream.str();
    return BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "BinaryBlock/XMLSection"));
}
