// Lookups through two mounted search paths of files that live only in the later one, while the
// earlier one's directory of the same name holds many entries: each lookup first misses in the
// earlier mount, whose file system checks the case of the missing name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "resmgr/file_system.hpp"
#include "resmgr/zqresource.hpp"

namespace {

constexpr int kEarlierEntries = 20000;
constexpr int kLookups = 2000;

// Two search paths, made once per process and removed at its end.
class Mounts {
public:
    Mounts() {
        std::string pattern = (std::filesystem::temp_directory_path() / "meshfold-case-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        base_ = pattern;
        earlier_ = (base_ / "earlier").string();
        later_ = (base_ / "later").string();
        std::filesystem::create_directories(base_ / "earlier" / "textures");
        std::filesystem::create_directories(base_ / "later" / "textures");
        for (int i = 0; i < kEarlierEntries; ++i) {
            touch(base_ / "earlier" / "textures" / ("stone_" + std::to_string(i) + ".dds"));
        }
        for (int i = 0; i < kLookups; ++i) {
            touch(base_ / "later" / "textures" / ("moss_" + std::to_string(i) + ".dds"));
        }
    }
    ~Mounts() {
        std::error_code error;
        std::filesystem::remove_all(base_, error);
    }

    const std::string& earlier() const { return earlier_; }
    const std::string& later() const { return later_; }

private:
    static void touch(const std::filesystem::path& path) {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fclose(file);
        }
    }

    std::filesystem::path base_;
    std::string earlier_;
    std::string later_;
};

const Mounts& mounts() {
    static const Mounts instance;
    return instance;
}

void BM_LookupsMissingInTheEarlierMount(benchmark::State& state) {
    const Mounts& paths = mounts();
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; ++i) {
        names.push_back("textures/moss_" + std::to_string(i) + ".dds");
    }
    for (auto _ : state) {
        // A new root each round: its file systems have checked no name yet.
        state.PauseTiming();
        ZQResource::init(std::vector<std::string>{paths.earlier(), paths.later()});
        IFileSystemPtr fileSystem = ZQResource::instance().fileSystem();
        state.ResumeTiming();
        int found = 0;
        for (const std::string& name : names) {
            found += fileSystem->getFileType(name, nullptr) == FileType::FILE ? 1 : 0;
        }
        state.PauseTiming();
        if (found != kLookups) {
            state.SkipWithError("a file of the later mount was not found");
        }
        fileSystem = nullptr;
        ZQResource::fini();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

} // namespace

BENCHMARK(BM_LookupsMissingInTheEarlierMount)->Unit(benchmark::kMillisecond)->Iterations(1);
