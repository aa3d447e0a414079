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

bool requireDestinationOutsideSource(const fs::path& source, const fs::path& destination) {
    fs::path resolved[2];
    const fs::path* paths[2] = {&source, &destination};
    for (int i = 0; i < 2; ++i) {
        std::error_code error;
        resolved[i] = fs::canonical(*paths[i], error);
        if (error) {
            TOOL_LOG_ERROR("failed to resolve the path {}: {}\n", paths[i]->native(), systemErrorText(error));
            return false;
        }
    }
    const fs::path relative = resolved[1].lexically_relative(resolved[0]);
    if (!relative.empty() && *relative.begin() != "..") {
        TOOL_LOG_ERROR("the destination {} lies inside the source directory {}\n", destination.native(),
                       source.native());
        return false;
    }
    return true;
}

} // namespace meshfold
