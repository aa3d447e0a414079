// Fuzz harness of the binary section container reader (`.primitives`, `.collision`, `.armor`,
// `.armorvisual` files): the entry visitor, the section tree over it down to nested containers,
// the whole-tree copy and comparison callers make of what they loaded, and the writer, whose
// container must read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/binary_block.hpp"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

bool readEntries(const BinaryBlockPtr& block, Entries& entries) {
    return BinSection::visitEntries(block, [&](std::string_view name, std::span<char> bytes) {
        entries.emplace_back(std::string(name), std::string(bytes.data(), bytes.size()));
    });
}

// Opens every child down to `depth` levels, so entries holding containers are read as well.
void walk(const DataSectionPtr& section, int depth) {
    const size_t count = section->countChildren();
    for (size_t i = 0; i < count; ++i) {
        const DataSectionPtr child = section->openChild(i);
        if (!child) {
            std::abort(); // every counted child opens
        }
        static_cast<void>(child->sectionName());
        static_cast<void>(child->bytes());
        if (depth > 0) {
            walk(child, depth - 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BinaryBlockPtr block(new BinaryBlock(data, static_cast<int64_t>(size), "fuzz"));
    Entries entries;
    const bool complete = readEntries(block, entries);

    const SmartPointer<BinSection> section(new BinSection("fuzz", block));
    const size_t children = section->countChildren();
    if (children != (complete ? entries.size() : 0)) {
        std::abort(); // the section's children are exactly the entries of a whole container
    }
    if (children != 0) {
        // The writer's container reads back as the entries it was made of.
        const BinaryBlockPtr written = section->recollect();
        Entries reread;
        if (!written || !readEntries(written, reread) || reread != entries) {
            std::abort();
        }
    }

    walk(section, 3);
    // Whole-tree roads, which go as deep as the file nests its containers.
    if (section->compare(section) != 0) {
        std::abort(); // a tree equals itself
    }
    const SmartPointer<BinSection> copied(new BinSection("copy", BinaryBlockPtr(new BinaryBlock(nullptr, 0, "copy"))));
    copied->copy(section);
    static_cast<void>(copied->compare(section));
    const BinaryBlockPtr rewritten = section->asBinary();
    if (children != 0) {
        Entries reread;
        if (!rewritten || !readEntries(rewritten, reread) || reread.size() != children) {
            std::abort();
        }
    }
    return 0;
}
