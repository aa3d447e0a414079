#include "tool_paths.hpp"

#include "tool_log.hpp"

namespace fs = std::filesystem;

namespace meshfold {

std::string systemErrorText(const std::error_code& error) {
    std::string text = error.message();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text.empty() ? std::string("unknown error") : text;
}

bool readStatus(const fs::path& path, fs::file_status& status) {
    std::error_code error;
    status = fs::status(path, error);
    if (fs::status_known(status)) {
        return true;
    }
    TOOL_LOG_ERROR("failed to read the status of {}: {}\n", path.native(), systemErrorText(error));
    return false;
}

} // namespace meshfold
