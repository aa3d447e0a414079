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

void XMLSection::copyLocked(TreeCopy& out, size_t depth) const {
    out.name = m_naming.name();
    out.value = m_valueText != nullptr ? std::string(m_valueText) : m_value;
    out.isAttribute = m_isAttribute;
    out.isRawValue = m_isRawValue;
    out.attributesSkipped = m_attributesSkipped;
    // Below the deepest level a text can hold (kMaxParseDepth, and its attributes one level more),
    // a section with children is refused by the check of an ancestor before anything reads it.
    if (depth > kMaxParseDepth) {
        return;
    }
    out.children.resize(m_children.size());
    for (size_t i = 0; i < m_children.size(); ++i) {
        m_children[i]->copyLocked(out.children[i], depth + 1);
    }
}

void XMLSection::splitChildren(const TreeCopy& tree, bool writeAttributes, std::vector<const TreeCopy*>& attributes,
                               std::vector<const TreeCopy*>& elements) {
    std::set<std::string> names;
    for (const TreeCopy& child : tree.children) {
        if (writeAttributes && child.isAttribute && names.insert(child.name).second) {
            attributes.push_back(&child);
        } else {
            elements.push_back(&child);
        }
    }
}

bool XMLSection::loadsBackAs(const TreeCopy& tree, const TreeCopy& loaded, size_t depth, bool writeAttributes) {
    // The root's name may have been written as "root".
    if (depth != 0 && tree.name != loaded.name) {
        return false;
    }
    std::string expected = tree.value;
    if (tree.isRawValue) {
        XmlSpecialChars::reduce(expected.data());
        expected.resize(std::char_traits<char>::length(expected.c_str()));
    }
    if (expected != loaded.value) {
        return false;
    }
    std::vector<const TreeCopy*> attributes;
    std::vector<const TreeCopy*> elements;
    splitChildren(tree, writeAttributes, attributes, elements);
    std::vector<const TreeCopy*> loadedAttributes;
    std::vector<const TreeCopy*> loadedElements;
    splitChildren(loaded, true, loadedAttributes, loadedElements);
    if (attributes.size() != loadedAttributes.size() || elements.size() != loadedElements.size()) {
        return false;
    }
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (!loadsBackAs(*attributes[i], *loadedAttributes[i], depth + 1, writeAttributes)) {
            return false;
        }
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!loadsBackAs(*elements[i], *loadedElements[i], depth + 1, writeAttributes)) {
            return false;
        }
    }
    return true;
}

bool XMLSection::readsBack(const TreeCopy& tree, size_t depth, bool writeAttributes) {
    if (tree.attributesSkipped) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": it was read without its attributes, "
                  "which the text would lose.\n",
                  tree.name);
        return false;
    }
    // The root's name is replaced by "root" when it would not do (see writeElement).
    if (depth != 0) {
        const bool attribute = tree.isAttribute && writeAttributes;
        if (const char* problem = nameProblem(tree.name, attribute)) {
            logResMgr(ZQ::LogLevel::ERROR,
                      "XMLSection::writeToStream: Can't write the section \"{}\": its name {}, so the text would "
                      "not load back.\n",
                      tree.name, problem);
            return false;
        }
    }
    // A text ends a value at a zero byte: the value would load back cut.
    if (tree.value.find('\0') != std::string::npos) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": its value holds a zero byte, so the "
                  "text would not load back.\n",
                  tree.name);
        return false;
    }
    // The parser refuses the whole text when an element with an end tag lies deeper than it reads;
    // an element written as "<name ... />" is read at one level more.
    if (depth >= kMaxParseDepth) {
        std::vector<const TreeCopy*> attributes;
        std::vector<const TreeCopy*> elements;
        splitChildren(tree, writeAttributes, attributes, elements);
        if (!tree.value.empty() || !elements.empty()) {
            logResMgr(ZQ::LogLevel::ERROR,
                      "XMLSection::writeToStream: Can't write the section \"{}\": it lies deeper than {} levels, so "
                      "the text would not load back.\n",
                      tree.name, kMaxParseDepth);
            return false;
        }
    }
    for (const TreeCopy& child : tree.children) {
        if (!readsBack(child, depth + 1, writeAttributes)) {
            return false;
        }
    }
    return true;
}

bool XMLSection::textOf(const TreeCopy& tree, int level, bool writeAttributes, std::string& text) {
    // Checked before the first byte, so a refused tree leaves nothing half-written.
    if (!readsBack(tree, static_cast<size_t>(std::max(level, 0)), writeAttributes)) {
        return false;
    }
    // The whole text is made first and read back by the parser: it is written only when it loads
    // back as the copy.
    std::ostringstream stream;
    writeElement(tree, stream, level, writeAttributes);
    text = stream.str();
    const XMLSectionPtr loaded = readBackWritten(text);
    TreeCopy loadedTree;
    if (loaded != nullptr) {
        // The parsed tree is this thread's own; the mutex is taken for the rule, not for a rival.
        locked([&] { loaded->copyLocked(loadedTree, 0); });
    }
    if (loaded == nullptr || !loadsBackAs(tree, loadedTree, static_cast<size_t>(std::max(level, 0)), writeAttributes)) {
        logResMgr(ZQ::LogLevel::ERROR,
                  "XMLSection::writeToStream: Can't write the section \"{}\": its text would not load back as the "
                  "same tree.\n",
                  tree.name);
        text.clear();
        return false;
    }
    return true;
}

bool XMLSection::writeToStream(std::ostream& stream, int level) {
    // The check and the writing follow one reading of the write switch, and one copy of the tree.
    const bool writeAttributes = shouldWriteXMLAttributes();
    TreeCopy tree;
    locked([&] { copyLocked(tree, static_cast<size_t>(std::max(level, 0))); });
    std::string text;
    if (!textOf(tree, level, writeAttributes, text)) {
        return false;
    }
    stream << text << std::flush;
    return static_cast<bool>(stream);
}

void XMLSection::writeElement(const TreeCopy& tree, std::ostream& stream, int level, bool writeAttributes) {
    tabs(stream, level);
    std::string name = tree.name;
    if (level == 0 && (!isValidXMLTag(name.c_str()) || nameProblem(name, false) != nullptr)) {
        name = "root";
    }
    stream << '<' << name;

    std::vector<const TreeCopy*> attributes;
    std::vector<const TreeCopy*> elements;
    splitChildren(tree, writeAttributes, attributes, elements);
    for (const TreeCopy* child : elements) {
        if (writeAttributes && child->isAttribute) {
            logResMgrPrintf(ZQ::LogLevel::ERROR,
                            "XMLSection::writeToStream: The attribute \"%s\" can not be saved as an attribute because "
                            "an attribute already exists with its name.",
                            child->name);
        }
    }
    // An attribute's value is always escaped: a quote or '&' written as it stands would end or
    // change it when read back.
    for (const TreeCopy* child : attributes) {
        stream << '\n';
        tabs(stream, level + 2);
        stream << child->name << "=\"" << XmlSpecialChars::expandValue(child->value.c_str()) << '"';
    }

    const std::string& value = tree.value;
    if (elements.empty() && value.empty()) {
        stream << " />";
        lineEnd(stream);
        return;
    }

    stream << '>';
    if (!value.empty()) {
        stream << '\t' << (tree.isRawValue ? value : XmlSpecialChars::expandValue(value.c_str()));
    }
    if (!tree.children.empty()) {
        lineEnd(stream);
        for (const TreeCopy* child : elements) {
            writeElement(*child, stream, level + 1, writeAttributes);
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
