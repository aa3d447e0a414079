// Resource manager: conversion between plain text and text with XML entities.
#pragma once

#include <string>

namespace XmlSpecialChars {

// A copy with '&', '<', '>', '"' and '\'' written as entities and every byte from 0x80 as its
// own numeric reference "&#NNN;".
std::string expand(const char* text);

// A value as the writer writes it: expand, and also every CR byte and every blank (tab, LF, CR,
// space) at either end as its numeric reference. The parser trims blanks and loses CR bytes before
// it decodes references, so written this way the value reads back whole.
std::string expandValue(const char* text);

// Decodes the entities of a zero-terminated text in place (the text only gets shorter): the five
// named ones and numeric references from 1 to 255. Anything else is logged at INFO and left as
// it stands, so no zero byte is ever written into the text.
void reduce(char* text);

} // namespace XmlSpecialChars
