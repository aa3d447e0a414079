// Helpers of preferences kept in the resource manager's data sections: the version of a section
// and the section of an item's value, found where item::placeOf puts it (item::elementPathOf), as
// item::load reads it. The sections are the resource manager's reading of the file, not the
// preferences load's (parseXml): its reader refuses a file with a text after a comment or a child
// element inside one element, which the load reads (its first text is the value), and gives no root
// section for it, so no item's section either. Every file a save writes is read by both.
#pragma once

#include <string>
#include <string_view>

#include "preferences/scheme/scheme_item.hpp"
#include "resmgr/datasection.hpp"

namespace preferences::storage::tinyxml2 {

// The integer child "version" (0 when absent); 0 for a null section.
int readVersion(const DataSectionPtr& section);
// "local", or "local/" + name.
std::string localSectionPath(std::string_view name);
// The descendant at the '/'-separated path, never created; null when missing or for a null section.
DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path);
// The section of the element holding the item's value (or a map's entries) below a stored file's
// root section: in the branch placeOf gives it, below its ancestors' sections. Null when it is
// missing, for a null section, and for an item whose value is no element of its own
// (item::elementPathOf).
DataSectionPtr openLocalSection(const DataSectionPtr& section, const SchemeItemPtr& item);

} // namespace preferences::storage::tinyxml2
