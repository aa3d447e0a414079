// Helpers of preferences kept in data sections.
#include "preferences/scheme/storage_data_section.hpp"

#include <string_view>

#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "preferences_log.hpp"
#include "resmgr/bin_section.hpp"
#include "resmgr/binary_block.hpp"

namespace preferences::storage::tinyxml2 {

namespace {

// Whether the bytes are an XML text, as the preferences load reads one: after an optional
// byte-order mark and blanks, a '<'.
bool looksLikeXmlText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '<';
}

// The section as the helpers read it: null, with an ERROR, for a binary section whose bytes are an
// XML text, which is what the resource manager makes of a file its XML reader refuses (every file
// a save writes, which begins with a byte-order mark, and others listed in the header). Its
// children are the entries of a binary container, so no item's value is found below it: the
// answer is the same as the resource manager's, and the log says why.
DataSectionPtr readableSection(const DataSectionPtr& section) {
    auto* binary = dynamic_cast<BinSection*>(section.get());
    // A binary section with entries is a container the resource manager read; one without holds
    // its block as it was given (which asBinary hands out without writing a container).
    if (binary == nullptr || binary->countChildren() != 0)
        return section;
    const BinaryBlockPtr block = binary->asBinary();
    if (!block || block->len() <= 0 ||
        !looksLikeXmlText(std::string_view(block->cdata(), static_cast<size_t>(block->len()))))
        return section;
    detail::logOther(ZQ::LogLevel::ERROR,
                     "The data section '%s' holds an XML text the resource manager's reader refused (a stored "
                     "preferences file, which begins with a byte-order mark, or markup that reader does not "
                     "read); its values are read with loadXmlFile, not through data sections\n",
                     section->sectionName());
    return DataSectionPtr();
}

} // namespace

int readVersion(const DataSectionPtr& section) {
    const DataSectionPtr readable = readableSection(section);
    return readable ? readable->readInt("version", 0) : 0;
}

std::string localSectionPath(std::string_view name) {
    return name.empty() ? std::string("local") : "local/" + std::string(name);
}

DataSectionPtr openSubSection(const DataSectionPtr& section, std::string_view path) {
    const DataSectionPtr readable = readableSection(section);
    return readable ? readable->openSection(path, false, nullptr) : DataSectionPtr();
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
