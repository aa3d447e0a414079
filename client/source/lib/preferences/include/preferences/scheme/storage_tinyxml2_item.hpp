// Readers of preferences XML through tinyxml2: the items of an element's children, the values of
// elements and attributes (with a declared "type" or one guessed from the text), trimmed texts,
// and the loading of a whole scheme document from its text.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "preferences/scheme/scheme_item.hpp"

namespace preferences::storage::tinyxml2 {

// One item per child element except "constraints", in document order; empty for a null element.
SchemeItemList loadItems(const SchemeNamespaces& namespaces, const SchemeItemList& topLevel,
                         const ::tinyxml2::XMLElement* element);
// The element's trimmed text converted by its "type" attribute or by its form; a map descriptor for
// an empty element of type "map"; empty for a null element.
std::any elementToValue(const ::tinyxml2::XMLElement* element);
// The attribute's trimmed text converted by its form; empty for a null attribute.
std::any attributeToValue(const ::tinyxml2::XMLAttribute* attribute);
std::any namedAttributeToValue(const ::tinyxml2::XMLElement* element, const char* name);
// The trimmed text of the named attribute; empty when the element or the attribute is missing.
std::string attributeText(const ::tinyxml2::XMLElement* element, const char* name);
std::string trimmedText(const char* text);

// The top-level items of a scheme document (the children of its root element), with constraints
// resolved in the given namespaces and, without a namespace, in the items loaded before them. A
// text that is not a well-formed document is logged as an ERROR and gives nothing.
std::optional<SchemeItemList> loadSchemeFromText(const SchemeNamespaces& namespaces, std::string_view text);

} // namespace preferences::storage::tinyxml2
