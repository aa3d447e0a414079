// Test fixtures: writer of binary section containers (the form of `.primitives`, `.collision`,
// `.armor` and `.armorvisual` files), built from the container format itself and independent of
// the resource manager's own writer, so tests can hold the two against each other.
//
//   meshfold::testing::ContainerWriter w;
//   w.add("vertices", vertexBytes).addValues<uint16_t>("indices", indices);
//   std::string bytes = w.bytes();        // the container's bytes
//   w.writeFile(dir / "model.primitives"); // or straight to a file
//
// Entries keep the order they were added in; names may repeat. A nested container is an entry
// whose bytes are another writer's bytes().
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace meshfold::testing {

// How the container is laid out. The engine always writes Standard; the reader also accepts the
// two forms without the magic. Without the magic, a container whose first four bytes happen to
// be the magic value is read as a Standard one: the format cannot tell them apart.
enum class ContainerLayout {
    Standard,            // magic 0x42A14E65, long index records, names padded to 4 bytes
    NoMagicShortRecords, // no magic; records {data length, name length, name}
    NoMagicLongRecords,  // no magic; long records flagged by bit 31 of the data length, names unpadded
};

class ContainerWriter {
public:
    explicit ContainerWriter(ContainerLayout layout = ContainerLayout::Standard) : layout_(layout) {}

    ContainerWriter& add(std::string_view name, std::string_view bytes);
    ContainerWriter& add(std::string_view name, std::span<const std::byte> bytes);
    ContainerWriter& add(std::string_view name, const ContainerWriter& nested) { return add(name, nested.bytes()); }

    // An entry holding the raw bytes of trivially copyable values (vertices, indices, records).
    template <typename T>
    requires std::is_trivially_copyable_v<T> ContainerWriter& addValues(std::string_view name,
                                                                        std::span<const T> values) {
        return add(name, std::as_bytes(values));
    }
    template <typename T>
    requires std::is_trivially_copyable_v<T> ContainerWriter& addValues(std::string_view name,
                                                                        const std::vector<T>& values) {
        return addValues(name, std::span<const T>(values));
    }

    size_t entryCount() const { return entries_.size(); }

    // The container: data area (each entry padded with zeros to 4 bytes), index, index length.
    std::string bytes() const;

    // Writes bytes() as the whole file; throws std::runtime_error when it cannot.
    void writeFile(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string name;
        std::string bytes;
    };
    ContainerLayout layout_;
    std::vector<Entry> entries_;
};

// Little-endian u32 words, for tests that build or patch containers by hand: append one, or
// overwrite the four bytes at `offset` (throws std::out_of_range past the end).
void appendU32(std::string& out, uint32_t value);
void putU32(std::string& out, size_t offset, uint32_t value);

} // namespace meshfold::testing
