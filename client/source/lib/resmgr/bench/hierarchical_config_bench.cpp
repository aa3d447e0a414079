// Building a hierarchical configuration eagerly over one directory of many subdirectories, each
// with its rules file: the cost per subdirectory stays the same as the directory grows. And one
// rule of many settings: its build and each lookup cost what its settings cost.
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
            std::string name("d");
            name += std::to_string(i);
            const std::filesystem::path directory = std::filesystem::path(path) / name;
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
    if (ZQResource::fini() != StepAnswer::DONE) {
        state.SkipWithError("the resource root did not end");
    }
    state.SetComplexityN(state.range(0));
}

// A rules file of one rule that matches everything and holds `count` settings.
std::string oneRuleOf(std::int64_t count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "config-bench-rule-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    if (std::FILE* file = std::fopen((std::filesystem::path(pattern) / "rules.xml").c_str(), "wb")) {
        std::fputs("<root><rule><pattern>.*</pattern>", file);
        for (std::int64_t i = 0; i < count; ++i) {
            std::fprintf(file, "<setting%lld>%lld</setting%lld>", static_cast<long long>(i), static_cast<long long>(i),
                         static_cast<long long>(i));
        }
        std::fputs("</rule></root>", file);
        std::fclose(file);
    }
    return pattern;
}

void BM_RuleOfManySettings(benchmark::State& state) {
    const std::string root = oneRuleOf(state.range(0));
    ZQResource::init(std::vector<std::string>{root});
    const bool lookup = state.range(1) != 0;
    HierarchicalConfig config("rules.xml", "");
    for (auto _ : state) {
        if (lookup) {
            benchmark::DoNotOptimize(config.get("a/b.dds"));
        } else {
            HierarchicalConfig built("rules.xml", "");
            benchmark::DoNotOptimize(built.root());
        }
    }
    if (ZQResource::fini() != StepAnswer::DONE) {
        state.SkipWithError("the resource root did not end");
    }
    std::error_code error;
    std::filesystem::remove_all(root, error);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_RuleOfManySettings)
    ->ArgNames({"settings", "lookup"})
    ->Args({10000, 0})
    ->Args({40000, 0})
    ->Args({10000, 1})
    ->Args({40000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_EagerBuildOfManySubdirectories)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity();
