// Helpers of preferences kept in the resource manager's data sections: the version of a section
// and the section of an item's value, found where item::placeOf puts it (item::elementPathOf), as
// item::load reads it. The sections are the resource manager's reading of a file, not the
// preferences load's (parseXml), and that reader refuses files the load reads: every file a save
// writes (saveXmlFile), since it begins with a byte-order mark and the resource manager reads a
// file whose first byte that is not a blank is not '<' as binary; a file with a text after a comment
// or a child element inside one element (the load's value is its first text); and a file with a
// comment holding "<!--". It makes a binary section of such a file, below which no item's section
// is found: the helpers answer it as a null section, with an ERROR saying so. Stored preferences
// files are read with loadXmlFile; these helpers serve files the resource manager reads as XML.
#pragma once

#include <string>
#include <string_view>

#include "preferences/scheme/scheme_item.hpp"
#include "resmgr/datasection.hpp"

namespace preferences::storage::tinyxml2 {

// The integer child "version" (0 when absent); 0 for a null section and (with an ERROR) for the
// binary section of an XML text the resource manager refused.
int readVersion(const DataSectionPtr& section);
// "local", or "local/" + name.
std::string localSectionPath(std::string_view name);
// The descendant at the '/'-separated path, never created; null when missing, for a null section
// and (with an ERROR) for the binary section of an XML text the resource manager refused.
DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path);
// The section of the element holding the item's value (or a map's entries) below a stored file's
// root section: in the branch placeOf gives it, below its ancestors' sections. Null when it is
// missing, for a null section (or one openSubSection answers as null), and for an item whose value is no element of its
// own (item::elementPathOf).
DataSectionPtr openLocalSection(const DataSectionPtr& section, const SchemeItemPtr& item);

} // namespace preferences::storage::tinyxml2
