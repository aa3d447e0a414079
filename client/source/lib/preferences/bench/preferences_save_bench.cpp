// Saving one setting into a stored document that holds a large map, and deleting a map's entries
// from the front. A save of an item beside the map, and a delete of its first entry, cost the same
// whatever the map holds (the fits should read O(1)); a save of one entry walks its map's "data"
// elements once (O(N)), the first of its key being the one a load reads. None of them grows with
// the square of the entries when a caller saves or deletes them one by one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tinyxml2.h>

#include "preferences/scheme/scheme_item.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"

namespace {

namespace xml = preferences::storage::tinyxml2;
using preferences::SchemeItem;
using preferences::SchemeItemList;
using preferences::SchemeItemPtr;

// The key of the i-th entry.
std::string keyOf(std::int64_t i) { return std::string("k").append(std::to_string(i)); }

constexpr const char* kScheme = R"(<s><m type="map" key="String" value="Integer"/><x>1</x></s>)";

// A tree whose map holds `entries` entries, saved whole into its own document.
// The map sizes every benchmark of the file runs at, timed in microseconds.
void overMapSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10'000)->Arg(20'000)->Arg(40'000)->Arg(80'000)->Unit(benchmark::kMicrosecond);
}

struct SavedTree {
    explicit SavedTree(std::int64_t entries) {
        if (std::optional<SchemeItemList> loaded = xml::loadSchemeFromText({}, kScheme))
            items = std::move(*loaded);
        map = preferences::findItemByPath(items, "m");
        plain = preferences::findItemByPath(items, "x");
        for (std::int64_t i = 0; map && i < entries; ++i) {
            if (const SchemeItemPtr entry = SchemeItem::createChildItem(map, keyOf(i)))
                entry->value(static_cast<int32_t>(i));
        }
        root = xml::createRootNode(document, "user.xml");
        saved = map && plain && xml::item::saveAll(root, items) == xml::item::Saved::ALL;
    }
    SchemeItemList items;
    SchemeItemPtr map;
    SchemeItemPtr plain;
    ::tinyxml2::XMLDocument document;
    ::tinyxml2::XMLElement* root = nullptr;
    bool saved = false;
};

void SaveOneItemBesideALargeMap(benchmark::State& state) {
    SavedTree tree(state.range(0));
    if (!tree.saved) {
        state.SkipWithError("the tree could not be saved");
        return;
    }
    int32_t value = 2;
    for (auto _ : state) {
        tree.plain->value(value++);
        if (xml::item::save(tree.root, tree.plain) != xml::item::Saved::ALL) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(SaveOneItemBesideALargeMap)->Apply(overMapSizes)->Complexity(benchmark::o1);

void SaveOneEntryOfALargeMap(benchmark::State& state) {
    SavedTree tree(state.range(0));
    if (!tree.saved) {
        state.SkipWithError("the tree could not be saved");
        return;
    }
    const SchemeItemPtr entry = tree.map->children()[tree.map->children().size() / 2];
    int32_t value = -1;
    for (auto _ : state) {
        entry->value(value--);
        if (xml::item::save(tree.root, entry) != xml::item::Saved::ALL) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(SaveOneEntryOfALargeMap)->Apply(overMapSizes)->Complexity(benchmark::oN);

void DeleteTheFirstEntryOfALargeMap(benchmark::State& state) {
    SavedTree tree(0);
    if (!tree.saved) {
        state.SkipWithError("the tree could not be saved");
        return;
    }
    std::int64_t made = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        SchemeItem::createChildItem(tree.map, keyOf(made++));
    for (auto _ : state) {
        // The map's declared children ("key", "value") come before its entries.
        SchemeItem::deleteChildItem(tree.map,
                                    static_cast<int32_t>(tree.map->children().size() - tree.map->entryCount()));
        // The map keeps its size: the next key goes in at the back.
        state.PauseTiming();
        SchemeItem::createChildItem(tree.map, keyOf(made++));
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(DeleteTheFirstEntryOfALargeMap)->Apply(overMapSizes)->Complexity(benchmark::o1);

} // namespace
