// Helpers of preferences kept in data sections.
#include "preferences/scheme/storage_data_section.hpp"

namespace preferences::storage::tinyxml2 {

int readVersion(const DataSectionPtr& section) { return section ? section->readInt("version", 0) : 0; }

std::string localSectionPath(std::string_view name) {
    return name.empty() ? std::string("local") : "local/" + std::string(name);
}

DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path) {
    return section ? section->openSection(path, false, nullptr) : DataSectionPtr();
}

DataSectionPtr openLocalSection(const DataSectionPtr& section, std::string_view name) {
    if (DataSectionPtr local = openSubSection(section, localSectionPath(name)))
        return local;
    return openSubSection(section, name);
}

} // namespace preferences::storage::tinyxml2
