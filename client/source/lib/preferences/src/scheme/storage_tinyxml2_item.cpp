// Readers of scheme and preference documents over tinyxml2 elements and attributes.
#include "preferences/scheme/storage_tinyxml2_item.hpp"

#include <tinyxml2.h>

#include <cstring>

#include "cstdrq/guard.hpp"
#include "cstdrq/string_utils.hpp"
#include "element_value.hpp"
#include "preferences/scheme/stored_value.hpp"
#include "preferences_log.hpp"

namespace preferences::storage::tinyxml2 {

using namespace factory;

SchemeItemList loadItems(const SchemeNamespaces& namespaces, const SchemeItemList& topLevel,
                         const ::tinyxml2::XMLElement* element, bool inConstraints) {
    return SchemeItem::loadChildren(namespaces, topLevel, element, inConstraints);
}

namespace {

// A comment, or a text (no CDATA section) of white space alone: the parser keeps no such text
// before a tag or an element's end, so a printed document loses it, wherever it came from (a
// character reference, or two texts side by side).
bool passedOver(const ::tinyxml2::XMLNode* node) {
    if (node->ToComment() != nullptr)
        return true;
    const ::tinyxml2::XMLText* text = node->ToText();
    if (text == nullptr || text->CData())
        return false;
    for (const char* c = text->Value(); *c != '\0'; ++c) {
        if (!::tinyxml2::XMLUtil::IsWhiteSpace(*c))
            return false;
    }
    return true;
}

} // namespace

const ::tinyxml2::XMLNode* firstReadNode(const ::tinyxml2::XMLNode* node) {
    while (node != nullptr && passedOver(node))
        node = node->NextSibling();
    return node;
}

const ::tinyxml2::XMLText* valueText(const ::tinyxml2::XMLElement* element) {
    const ::tinyxml2::XMLNode* first = element != nullptr ? firstReadNode(element->FirstChild()) : nullptr;
    return first != nullptr ? first->ToText() : nullptr;
}

const char* valueTextOf(const ::tinyxml2::XMLElement* element) {
    const ::tinyxml2::XMLText* text = valueText(element);
    return text != nullptr ? text->Value() : nullptr;
}

std::any elementToValue(const ::tinyxml2::XMLElement* element) {
    ZQ_GUARD;
    if (element == nullptr)
        return {};
    const std::string text = trimmedText(valueTextOf(element));
    const std::string type = toUpperCopy(attributeText(element, "type").c_str());
    const ItemTypes declared = TypeNameSearchEngine::instance().getType(type);
    const ItemTypes stored = storedKindNamed(type);
    if (text.empty()) {
        // An array or a text that names its type is an empty value of that type, not the absence of
        // a value.
        if (isVectorType(declared) || stored == IT_STRING)
            return decodeStoredValue(text, declared);
        if (type != "MAP")
            return {};
        const TypeNameSearchEngine& names = TypeNameSearchEngine::instance();
        return ItemMap{names.getType(toUpperCopy(attributeText(element, "key").c_str())),
                       names.getType(toUpperCopy(attributeText(element, "value").c_str()))};
    }
    if (stored != IT_UNKNOWN)
        return decodeStoredValue(text, stored);
    if (!type.empty())
        return storedTextToValue(text, declared);
    return textToValue(text, guessTypeFromText(text));
}

std::any attributeToValue(const ::tinyxml2::XMLAttribute* attribute) {
    ZQ_GUARD;
    if (attribute == nullptr)
        return {};
    const std::string text = trimmedText(attribute->Value());
    return textToValue(text, guessTypeFromText(text));
}

std::any namedAttributeToValue(const ::tinyxml2::XMLElement* element, const char* name) {
    ZQ_GUARD;
    return attributeToValue(element == nullptr ? nullptr : element->FindAttribute(name));
}

std::string attributeText(const ::tinyxml2::XMLElement* element, const char* name) {
    ZQ_GUARD;
    return element == nullptr ? std::string() : trimmedText(element->Attribute(name));
}

std::string trimmedText(const char* text) {
    ZQ_GUARD;
    std::string trimmed = text == nullptr ? std::string() : std::string(text);
    trimWhitespace(trimmed);
    return trimmed;
}

std::optional<SchemeItemList> loadSchemeFromText(const SchemeNamespaces& namespaces, std::string_view text) {
    ZQ_GUARD;
    // The parse of stored files, whose attribute limit keeps a hostile text's cost linear.
    const XmlDocumentPtr document = parseXml(text.data(), text.size());
    const ::tinyxml2::XMLElement* root = document ? document->RootElement() : nullptr;
    if (root == nullptr) {
        detail::logOther(ZQ::LogLevel::ERROR,
                         "The preferences scheme cannot be parsed: it is no well-formed document of one root "
                         "element\n");
        return std::nullopt;
    }
    return SchemeItem::loadTopLevel(namespaces, root);
}

} // namespace preferences::storage::tinyxml2
