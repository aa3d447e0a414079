// Loading a pack index whose files all lie in one directory: the cost per file stays the same
// as the directory grows (the complexity fit at the end should read O(N)).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/text_conversion.hpp"
#include "resmgr/pack_files/pack_file_system_index.hpp"

namespace {

// A directory of its own for the index files, removed at exit.
struct Scratch {
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pack-index-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Scratch() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

// The index file of `files` files in one directory, written once by the index itself.
const std::string& indexOf(std::int64_t files) {
    static Scratch scratch;
    static std::map<std::int64_t, std::string> written;
    std::string& path = written[files];
    if (!path.empty())
        return path;
    path = scratch.path + "/flat" + std::to_string(files) + ".idx";
    pfs::PackFileSystemIndexImpl index;
    index.initPath(platform::toUtf16(path));
    const ResourceID volume = pfs::evalResourceID("flat_0001.pkg");
    index.addVolume(volume, "flat_0001.pkg");
    pfs::IndexRecord record;
    record.volumeID = volume;
    record.size = 1;
    record.unpackedSize = 1;
    for (std::int64_t i = 0; i < files; ++i) {
        record.offset = i;
        index.addRecord("dir/file" + std::to_string(i) + ".bin", record);
    }
    if (!index.save(".idx"))
        path.clear();
    return path;
}

void LoadIndexOfOneDirectory(benchmark::State& state) {
    const std::string& path = indexOf(state.range(0));
    if (path.empty()) {
        state.SkipWithError("the index could not be written");
        return;
    }
    const std::u16string wide = platform::toUtf16(path);
    for (auto _ : state) {
        pfs::PackFileSystemIndexImpl index;
        if (index.load(wide) != pfs::PackageIndexStatus::LOADED) {
            state.SkipWithError("the index did not load");
            return;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LoadIndexOfOneDirectory)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
