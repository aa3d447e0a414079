// Building a hierarchical configuration eagerly over one directory of many subdirectories, each
// with its rules file: the cost per subdirectory stays the same as the directory grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "resmgr/hierarchical_config.hpp"
#include "resmgr/zqresource.hpp"

namespace {

// A directory of its own per size, removed at exit.
class Trees {
public:
    ~Trees() {
        std::error_code error;
        for (const auto& [count, path] : made_) {
            std::filesystem::remove_all(path, error);
        }
    }

    // A directory of `count` subdirectories, each with a rules file of one rule.
    const std::string& of(std::int64_t count) {
        std::string& path = made_[count];
        if (!path.empty()) {
            return path;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "config-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::filesystem::path directory = std::filesystem::path(path) / ("d" + std::to_string(i));
            std::filesystem::create_directories(directory);
            if (std::FILE* file = std::fopen((directory / "rules.xml").c_str(), "wb")) {
                std::fputs("<root><rule><pattern>.*</pattern><v>1</v></rule></root>", file);
                std::fclose(file);
            }
        }
        return path;
    }

private:
    std::map<std::int64_t, std::string> made_;
};

void BM_EagerBuildOfManySubdirectories(benchmark::State& state) {
    static Trees trees;
    const std::string& root = trees.of(state.range(0));
    ZQResource::init(std::vector<std::string>{root});
    for (auto _ : state) {
        HierarchicalConfig config("rules.xml", "");
        benchmark::DoNotOptimize(config.root());
    }
    ZQResource::fini();
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_EagerBuildOfManySubdirectories)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity();
