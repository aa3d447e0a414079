// Load cost of compiled effect images against their size. Each family grows one table with n:
// distinct passes (a plain image), struct types sharing one member array, techniques sharing one
// pass array, resource list entries naming one long selection program, and annotations naming one
// long text. Every record of a shared family points at the same bytes, so a reader that checks or
// copies a shared array once per pointer costs n times the image; the complexity fit printed after
// each family says how the time grows with the image's bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xjfx/effect.hpp"

namespace {

constexpr uint32_t ABSENT = 0xFFFFFFFF;
constexpr uint32_t MAGIC = 0xAABBCCDD;

// Header words by byte offset.
constexpr std::size_t STRING_POOL = 24;
constexpr std::size_t TYPES = 28;
constexpr std::size_t UNIFORM_BUFFERS = 32;
constexpr std::size_t SELECTION_VARIABLES = 36;
constexpr std::size_t RESOURCE_INDICES = 48;
constexpr std::size_t TECHNIQUES = 52;
constexpr std::size_t ANNOTATIONS = 68;
constexpr std::size_t PROGRAMS = 72;
constexpr std::size_t TABLES = 76;
constexpr std::size_t TABLES_SIZE = 80;

// A little-endian image: the 84-byte header with every section absent, then sections appended.
class Image {
public:
    Image() : bytes_(84, 0) {
        put(0, 0x45495241);
        put(4, 0x204E4957);
        put(12, 8);
        for (std::size_t word = STRING_POOL; word < TABLES_SIZE; word += 4)
            put(word, ABSENT);
    }
    std::size_t size() const { return bytes_.size(); }
    // Starts a section here and names it in its header word.
    void section(std::size_t word) { put(word, static_cast<uint32_t>(size())); }
    void u32(uint32_t value) {
        bytes_.resize(size() + 4);
        put(size() - 4, value);
    }
    void text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        while (size() % 4 != 0)
            bytes_.push_back(0);
    }
    void put(std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // A string pool of the given texts (each NUL-terminated, one after the other).
    void pool(const std::string& texts) {
        section(STRING_POOL);
        u32(static_cast<uint32_t>(texts.size()));
        bytes_.insert(bytes_.end(), texts.begin(), texts.end());
        while (size() % 4 != 0)
            bytes_.push_back(0);
    }
    const std::vector<uint8_t>& sealed() {
        put(16, 0);
        put(16, static_cast<uint32_t>(crc32(0L, bytes_.data(), static_cast<uInt>(size()))));
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

// n techniques "t", each with its own pass "t" naming nothing.
std::vector<uint8_t> distinctPasses(uint32_t n) {
    Image image;
    image.pool(std::string("t\0", 2));
    image.section(TECHNIQUES);
    image.u32(n);
    for (uint32_t t = 0; t < n; ++t) {
        image.u32(0);
        image.u32(ABSENT);
        image.u32(16 * (n - t) + 36 * t); // its pass, after all technique records
        image.u32(1);
    }
    for (uint32_t p = 0; p < n; ++p) {
        image.u32(0);
        image.u32(0);
        for (int s = 0; s < 7; ++s)
            image.u32(ABSENT);
    }
    return image.sealed();
}

// n struct types sharing one array of n members of the float type n.
std::vector<uint8_t> sharedMembers(uint32_t n) {
    Image image;
    image.pool(std::string("t\0", 2));
    image.section(TYPES);
    image.u32(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t word : {ABSENT, 0u, 5u, 24 * (n + 1 - i), n, 4 * n})
            image.u32(word);
    }
    for (uint32_t word : {ABSENT, 3u, 1u, 1u, 1u, 4u})
        image.u32(word);
    for (uint32_t m = 0; m < n; ++m) {
        for (uint32_t word : {0u, 0u, ABSENT, n, 4 * m, 1u, 0u, ABSENT})
            image.u32(word);
    }
    return image.sealed();
}

// n techniques sharing one array of n passes.
std::vector<uint8_t> sharedPasses(uint32_t n) {
    Image image;
    image.pool(std::string("t\0", 2));
    image.section(TECHNIQUES);
    image.u32(n);
    for (uint32_t t = 0; t < n; ++t) {
        image.u32(0);
        image.u32(ABSENT);
        image.u32(16 * (n - t));
        image.u32(n);
    }
    for (uint32_t p = 0; p < n; ++p) {
        image.u32(0);
        image.u32(0);
        for (int s = 0; s < 7; ++s)
            image.u32(ABSENT);
    }
    return image.sealed();
}

// A shader list of n entries naming one selection program of n pairs, over a "$Selection" buffer
// with one selection variable.
std::vector<uint8_t> sharedProgram(uint32_t n) {
    Image image;
    image.pool(std::string("$Selection\0sel\0", 15));
    image.section(TYPES);
    for (uint32_t word : {1u, ABSENT, 2u, 1u, 1u, 1u, 4u})
        image.u32(word);
    image.section(UNIFORM_BUFFERS);
    // One buffer: its variable right after the record, its 16 default bytes after the variable.
    for (uint32_t word : {1u, 0u, 0u, ABSENT, 28u, 1u, 16u, 60u})
        image.u32(word);
    for (uint32_t word : {0u, 11u, ABSENT, 0u, 0u, 1u, 0u, ABSENT, 0u, 0u, 0u, 0u})
        image.u32(word);
    image.section(SELECTION_VARIABLES);
    for (uint32_t word : {1u, 0u, 4u, 0u, 16u, 4u, 0u})
        image.u32(word);
    image.section(RESOURCE_INDICES);
    // Six lists: five empty ones after the offsets, then the shader list.
    for (uint32_t list = 0; list < 5; ++list)
        image.u32(24 + 4 * list);
    image.u32(44);
    for (uint32_t list = 0; list < 5; ++list)
        image.u32(0);
    image.u32(n);
    for (uint32_t i = 0; i < n; ++i)
        image.u32(0x10000);
    image.section(PROGRAMS);
    image.u32(12 + 8 * n);
    image.u32(8 + 8 * n);
    image.u32(MAGIC);
    image.u32(0);
    for (uint32_t k = 0; k < n; ++k) {
        image.u32(1);
        image.u32(0);
    }
    image.section(TABLES);
    image.put(TABLES_SIZE, 4);
    image.u32(0);
    return image.sealed();
}

// n annotations named by one text of 4n bytes.
std::vector<uint8_t> sharedName(uint32_t n) {
    Image image;
    image.pool(std::string(4 * n, 'n') + std::string(1, '\0'));
    image.section(ANNOTATIONS);
    image.u32(1);
    image.u32(n);
    for (uint32_t i = 0; i < n; ++i) {
        image.u32(0);
        image.u32(0);
        image.u32(0);
    }
    image.u32(0);
    return image.sealed();
}

template <std::vector<uint8_t> (*Make)(uint32_t)>
void load(benchmark::State& state) {
    const std::vector<uint8_t> image = Make(static_cast<uint32_t>(state.range(0)));
    int32_t status = 0;
    for (auto _ : state) {
        auto effect = std::make_unique<Xjfx::Effect>(nullptr, "bench");
        status = effect->init(nullptr, image.data(), image.size());
        benchmark::DoNotOptimize(status);
    }
    state.SetComplexityN(static_cast<int64_t>(image.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
    state.counters["image_bytes"] = static_cast<double>(image.size());
    state.counters["accepted"] = status == 0 ? 1 : 0;
}

BENCHMARK(load<distinctPasses>)->RangeMultiplier(2)->Range(512, 8192)->Complexity(benchmark::oN);
BENCHMARK(load<sharedMembers>)->RangeMultiplier(2)->Range(512, 4096)->Complexity(benchmark::oN);
BENCHMARK(load<sharedPasses>)->RangeMultiplier(2)->Range(512, 4096)->Complexity(benchmark::oN);
BENCHMARK(load<sharedProgram>)->RangeMultiplier(2)->Range(2048, 16384)->Complexity(benchmark::oN);
BENCHMARK(load<sharedName>)->RangeMultiplier(2)->Range(2048, 16384)->Complexity(benchmark::oN);

} // namespace
