#include "resmgr/datasection.hpp"

#include "resmgr_log.hpp"

// Stand-in until the resource root and the section paths exist: a save-as name is resolved
// against the resource root's sections, and with no root there is no parent to find, so the
// name is refused the way a missing parent is. The path-walking implementation replaces this
// file.
bool DataSection::splitSaveAsFileName(std::string_view fileName, DataSectionPtr& /*parent*/, std::string& /*tag*/) {
    resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "BinSection: Parent section for '{}' not found.\n", fileName);
    return false;
}
