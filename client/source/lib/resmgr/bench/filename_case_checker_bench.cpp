// Lookups through two mounted search paths of files that live only in the later one, while the
// earlier one's directory of the same name holds many entries: each lookup first misses in the
// earlier mount, whose file system checks the case of the missing name. The two search paths come
// from the "paths.xml" of a resource root directory, named by an absolute path and by a path
// relative to the working directory ("r/").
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
        const std::filesystem::path root = base_ / "r";
        std::filesystem::create_directories(root / "earlier" / "textures");
        std::filesystem::create_directories(root / "later" / "textures");
        for (int i = 0; i < kEarlierEntries; ++i) {
            touch(root / "earlier" / "textures" / ("stone_" + std::to_string(i) + ".dds"));
        }
        for (int i = 0; i < kLookups; ++i) {
            touch(root / "later" / "textures" / ("moss_" + std::to_string(i) + ".dds"));
        }
        if (std::FILE* file = std::fopen((root / "paths.xml").c_str(), "wb")) {
            std::fputs("<root><Paths><Path>earlier</Path><Path>later</Path></Paths></root>", file);
            std::fclose(file);
        }
        absoluteRoot_ = root.string() + "/";
    }
    ~Mounts() {
        std::error_code error;
        std::filesystem::remove_all(base_, error);
    }

    // The resource root directory, with its "paths.xml".
    const std::string& absoluteRoot() const { return absoluteRoot_; }
    const std::filesystem::path& base() const { return base_; }

private:
    static void touch(const std::filesystem::path& path) {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fclose(file);
        }
    }

    std::filesystem::path base_;
    std::string absoluteRoot_;
};

const Mounts& mounts() {
    static const Mounts instance;
    return instance;
}

// Works in `directory` until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~WorkingDirectory() {
        std::error_code error;
        std::filesystem::current_path(before_, error);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// Argument 0: the resource root named by its absolute path; 1: by "r/", relative to the working
// directory.
void BM_LookupsMissingInTheEarlierMount(benchmark::State& state) {
    const Mounts& paths = mounts();
    const bool relative = state.range(0) != 0;
    const WorkingDirectory inside(paths.base());
    const std::string root = relative ? std::string("r/") : paths.absoluteRoot();
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; ++i) {
        names.push_back("textures/moss_" + std::to_string(i) + ".dds");
    }
    for (auto _ : state) {
        // A new root each round: its file systems have checked no name yet.
        state.PauseTiming();
        if (!ZQResource::init(root, false, "")) {
            state.SkipWithError("the paths file was not loaded");
        }
        IFileSystemPtr fileSystem = ZQResource::borrow()->fileSystem();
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
        if (ZQResource::fini() != StepAnswer::DONE) {
            state.SkipWithError("the resource root did not end");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

} // namespace

BENCHMARK(BM_LookupsMissingInTheEarlierMount)
    ->ArgName("relative")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
