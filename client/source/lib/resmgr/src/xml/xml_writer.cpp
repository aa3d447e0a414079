// The XML writer: tab-indented elements, one per line, with the value on the start tag's line.
// Everything written reads back through the parser as the same tree: a name the parser would
// read differently, or nesting deeper than it reads, refuses the whole write, and values keep
// their edge blanks and CR bytes.
#include <algorithm>
#include <set>
#include <sstream>
#include <string_view>

#include "resmgr/xml_section.hpp"
#include "resmgr/xml_special_chars.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgr;
using resmgr::detail::logResMgrPrintf;

namespace {

void tabs(std::ostream& stream, int count) {
    for (int i = 0; i < count; ++i) {
        stream << '\t';
    }
}

void lineEnd(std::ostream& stream) { stream << '\n' << std::flush; }

// Why the parser would not read the name back as it stands, or null when it would. An element
// name ends at a blank, '/', '>' or a zero byte, opens a quoted run at a quote after '=', and
// "<!" or "<?" starts another construct; '<' is markup everywhere else, so it is refused too. An
// attribute name also ends at '='.
const char* nameProblem(std::string_view name, bool attribute) {
    if (name.empty()) {
        return "is empty";
    }
    if (name.front() == '!' || name.front() == '?') {
        return "begins with '!' or '?'";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "holds a zero byte";
    }
    if (name.find_first_of(" \t\r\n") != std::string_view::npos) {
        return "holds a blank";
    }
    if (name.find_first_of("/<>\"'") != std::string_view::npos) {
        return "holds one of / < > \" '";
    }
    if (attribute && name.find('=') != std::string_view::npos) {
        return "holds '=' and is written as an attribute";
    }
    return nullptr;
}

} // namespace

void XMLSection::splitChildren(bool writeAttributes, std::vector<XMLSection*>& attributes,
                               std::vector<XMLSection*>& elements) const {
    std::set<std::string> names;
    for (const XMLSectionPtr& child : m_children) {
        if (writeAttributes && child->m_isAttribute && names.insert(child->sectionName()).second) {
            attributes.push_back(child.get());
        } else {
            elements.push_back(child.get());
        }
    }
}

bool XMLSection::hasElementChildren(bool writeAttributes) {
    std::vector<XMLSection*> attributes;
    std::vector<XMLSection*> elements;
    splitChildren(writeAttributes, attributes, elements);
    return !elements.empty();
}

bool XMLSection::loadsBackAs(XMLSection& loaded, size_t depth, bool writeAttributes) {
    // The root's name may have been written as "root".
    if (depth != 0 && sectionName() != loaded.sectionName()) {
        return false;
    }
    std::string expected = valueText();
    if (m_isRawValue) {
        XmlSpecialChars::reduce(expected.data());
        expected.resize(std::char_traits<char>::length(expected.c_str()));
    }
    if (expected != loaded.valueText()) {
        return false;
    }
    std::vector<XMLSection*> attributes;
    std::vector<XMLSection*> elements;
    splitChildren(writeAttributes, attributes, elements);
    std::vector<XMLSection*> loadedAttributes;
    std::vector<XMLSection*> loadedElements;
    loaded.splitChildren(true, loadedAttributes, loadedElements);
    if (attributes.size() != loadedAttributes.size() || elements.size() != loadedElements.size()) {
        return false;
    }
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (!attributes[i]->loadsBackAs(*loadedAttributes[i], depth + 1, writeAttributes)) {
            return false;
        }
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i]->loadsBackAs(*loadedElements[i], depth + 1, writeAttributes)) {
            return false;
        }
    }
    return true;
}

bool XMLSection::readsBack(size_t depth, bool writeAttributes) {
    if (m_attributesSkipped) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": it was read without its attributes, "
                  "which the text would lose.\n",
                  sectionName());
        return false;
    }
    // The root's name is replaced by "root" when it would not do (see writeElement).
    if (depth != 0) {
        const bool attribute = m_isAttribute && writeAttributes;
        const std::string name = sectionName();
        if (const char* problem = nameProblem(name, attribute)) {
            logResMgr(ZQ::LogLevel::ERROR,
                      "XMLSection::writeToStream: Can't write the section \"{}\": its name {}, so the text would "
                      "not load back.\n",
                      name, problem);
            return false;
        }
    }
    // The parser refuses the whole text when an element with an end tag lies deeper than it reads;
    // an element written as "<name ... />" is read at one level more.
    if (depth >= kMaxParseDepth && (valueText()[0] != '\0' || hasElementChildren(writeAttributes))) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": it lies deeper than {} levels, so the "
                  "text would not load back.\n",
                  sectionName(), kMaxParseDepth);
        return false;
    }
    for (const XMLSectionPtr& child : m_children) {
        if (!child->readsBack(depth + 1, writeAttributes)) {
            return false;
        }
    }
    return true;
}

bool XMLSection::writeToStream(std::ostream& stream, int level) {
    // Checked before the first byte, so a refused tree leaves nothing half-written. The check and
    // the writing follow one reading of the write switch.
    const bool writeAttributes = shouldWriteXMLAttributes();
    if (!readsBack(static_cast<size_t>(std::max(level, 0)), writeAttributes)) {
        return false;
    }
    // The whole text is made first and read back by the parser: it is written only when it loads
    // back as this tree.
    std::ostringstream text;
    writeElement(text, level, writeAttributes);
    const std::string written = text.str();
    const XMLSectionPtr loaded = readBackWritten(written);
    if (loaded == nullptr || !loadsBackAs(*loaded, static_cast<size_t>(std::max(level, 0)), writeAttributes)) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": its text would not load back as the "
                  "same tree.\n",
                  sectionName());
        return false;
    }
    stream << written << std::flush;
    return static_cast<bool>(stream);
}

void XMLSection::writeElement(std::ostream& stream, int level, bool writeAttributes) {
    tabs(stream, level);
    std::string name = sectionName();
    if (level == 0 && (!isValidSectionName() || nameProblem(name, false) != nullptr)) {
        name = "root";
    }
    stream << '<' << name;

    std::vector<XMLSection*> attributes;
    std::vector<XMLSection*> elements;
    splitChildren(writeAttributes, attributes, elements);
    for (XMLSection* child : elements) {
        if (writeAttributes && child->m_isAttribute) {
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "XMLSection::writeToStream: The attribute \"%s\" can not be saved as an attribute because "
                            "an attribute already exists with its name.",
                            child->sectionName());
        }
    }
    // An attribute's value is always escaped: a quote or '&' written as it stands would end or
    // change it when read back.
    for (XMLSection* child : attributes) {
        stream << '\n';
        tabs(stream, level + 2);
        stream << child->sectionName() << "=\"" << XmlSpecialChars::expandValue(child->valueText()) << '"';
    }

    const char* value = valueText();
    if (elements.empty() && value[0] == '\0') {
        stream << " />";
        lineEnd(stream);
        return;
    }

    stream << '>';
    if (value[0] != '\0') {
        stream << '\t' << (m_isRawValue ? std::string(value) : XmlSpecialChars::expandValue(value));
    }
    if (!m_children.empty()) {
        lineEnd(stream);
        for (XMLSection* child : elements) {
            child->writeElement(stream, level + 1, writeAttributes);
        }
        tabs(stream, level);
    } else {
        stream << '\t';
    }
    stream << "</" << name << '>';
    lineEnd(stream);
}

BinaryBlockPtr XMLSection::asBinary() {
    std::ostringstream stream;
    if (!writeToStream(stream, 0)) {
        return BinaryBlockPtr();
    }
    const std::string text = stream.str();
    return BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "BinaryBlock/XMLSection"));
}
