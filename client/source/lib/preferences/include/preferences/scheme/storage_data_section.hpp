// Helpers of preferences kept in the resource manager's data sections: the version of a section
// and its "local" branch. They walk section paths only and know nothing of a scheme: where an
// item's value lives, and so what a stored file holds of it, is read only by item::load.
#pragma once

#include <string>
#include <string_view>

#include "resmgr/datasection.hpp"

namespace preferences::storage::tinyxml2 {

// The integer child "version" (0 when absent); 0 for a null section.
int readVersion(const DataSectionPtr& section);
// "local", or "local/" + name.
std::string localSectionPath(std::string_view name);
// The descendant at the '/'-separated path, never created; null when missing or for a null section.
DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path);
// The named section in the "local" branch when it is there, else the named section itself.
DataSectionPtr openLocalSection(const DataSectionPtr& section, std::string_view name);

} // namespace preferences::storage::tinyxml2
