// What a load of a preferences document reads as an element's value: the one rule of the loads
// and of the save's remover, which keeps it unchanged for the values a save does not write.
#pragma once

#include <string_view>

#include <tinyxml2.h>

namespace preferences::storage::tinyxml2 {

// The first of `node` and the siblings after it that a load does not pass over on its way to an
// element's value, or null. It passes over comments and texts (no CDATA section) of white space
// alone, which the parser of a printed document drops, so the load reads the same value from a
// document and from its print.
const ::tinyxml2::XMLNode* firstReadNode(const ::tinyxml2::XMLNode* node);

// The text a load reads as the element's value: the first child it does not pass over, when that
// child is a text (a CDATA section included), else null.
const ::tinyxml2::XMLText* valueText(const ::tinyxml2::XMLElement* element);

// The value's text as it stands in the element (null when there is none), to be trimmed.
const char* valueTextOf(const ::tinyxml2::XMLElement* element);

// Whether the text is an element or attribute name the parser reads back: a letter, '_', ':' or a byte
// of a UTF-8 sequence first, then also digits, '.' and '-'. No write puts any other name in a
// document.
bool isXmlName(std::string_view name);

} // namespace preferences::storage::tinyxml2
