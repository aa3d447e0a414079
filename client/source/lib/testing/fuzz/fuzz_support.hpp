// Helpers of the fuzz harnesses (built with libFuzzer in the fuzz preset and with the corpus
// replay main in the test preset): a scratch directory of the process for harnesses that drive
// readers through files, and writing a whole file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace meshfold::fuzz {

// A private directory made on first use and removed with its content when the process ends
// normally. It lies in /dev/shm when that exists: a harness writes files thousands of times per
// second. A directory that cannot be made ends the harness: nothing it runs would mean anything.
inline const std::filesystem::path& scratchDirectory() {
    struct Scratch {
        std::filesystem::path path;
        Scratch() {
            std::error_code error;
            std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
            std::string pattern = base + "/meshfold-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("meshfold fuzz: scratch directory");
                std::abort();
            }
            path = pattern;
        }
        ~Scratch() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

// Empties the scratch directory, leaving the directory itself.
inline void clearScratchDirectory() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratchDirectory(), error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
}

// Writes the bytes as the whole file at `path` (its directory must exist); false when it cannot.
inline bool writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace meshfold::fuzz
