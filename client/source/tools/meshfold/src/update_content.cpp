// Update-content mode is not built yet: the mode refuses to run.
#include "meshfold/update_content.hpp"

#include "tool_log.hpp"

namespace meshfold {

std::optional<std::vector<std::filesystem::path>> collectGeometryFiles(const Args&) {
    TOOL_LOG_ERROR("update-content mode is not available in this build\n");
    return std::nullopt;
}

bool updateGeometryFile(const std::filesystem::path&) {
    return false;
}

}  // namespace meshfold
