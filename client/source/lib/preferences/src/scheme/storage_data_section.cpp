// Helpers of preferences kept in data sections.
#include "preferences/scheme/storage_data_section.hpp"

#include "preferences/scheme/storage_tinyxml2_item.hpp"

namespace preferences::storage::tinyxml2 {

int readVersion(const DataSectionPtr& section) { return section ? section->readInt("version", 0) : 0; }

std::string localSectionPath(std::string_view name) {
    return name.empty() ? std::string("local") : "local/" + std::string(name);
}

DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path) {
    return section ? section->openSection(path, false, nullptr) : DataSectionPtr();
}

DataSectionPtr openLocalSection(const DataSectionPtr& section, const SchemeItemPtr& item) {
    const std::vector<std::string> names = item::elementPathOf(item);
    if (names.empty())
        return DataSectionPtr();
    std::string path;
    for (const std::string& name : names)
        path += (path.empty() ? "" : "/") + name;
    return openSubSection(section, path);
}

} // namespace preferences::storage::tinyxml2
