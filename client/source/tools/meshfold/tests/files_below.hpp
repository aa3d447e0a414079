// Test helper: the regular files below a directory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Every regular file below `root`, as paths relative to it with '/' separators, sorted.
inline std::vector<std::string> filesBelow(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}
