// The asset pipeline's binary serialisation: a Serializer puts an 8-byte header (u32 magic
// 146,321, u32 format version) in front of a stream and writes values in one fixed little-endian
// encoding; a Deserializer checks that header and reads the values back.
//
//   signed 32-bit integer    8 bytes, sign-extended
//   unsigned 32-bit integer  8 bytes, zero-extended
//   enumeration              8 bytes, its 32-bit value zero-extended
//   boolean                  1 byte, 0 or 1
//   string                   u32 byte count, then the bytes (no terminator, no padding)
//   record                   its fields in order (a record type lists them with fields())
//
// A reader of an 8-byte integer keeps its low 32 bits. Pointers of object graphs are resolved by
// the Deserializer's fix-up tables at the end of every top-level read.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "reduviruridar/serialization/streams.hpp"
#include "xj/hooks.hpp"

namespace XJ::Serialization {

inline constexpr std::uint32_t kStreamMagic = 146321;
inline constexpr std::uint64_t kHeaderSize = 8;

// A record: its fields(), a tuple of references, lists what is written in declaration order.
template <typename T>
concept Record = requires(T& value) {
    value.fields();
};

template <typename T>
concept Word32Enum = std::is_enum_v<T> && sizeof(T) == 4;

namespace ImplDetails {
// A write stream that only counts the bytes written to it.
class SizeAccumulator final : public IWriteStream {
public:
    bool write(const void*, std::uint64_t numBytes) override {
        size_ += numBytes;
        return true;
    }
    void reserve(std::uint64_t) override {}
    void reset() override { size_ = 0; }
    std::uint64_t size() const override { return size_; }

private:
    std::uint64_t size_ = 0;
};
} // namespace ImplDetails

class Serializer {
public:
    // Writes the header to `stream` at once.
    Serializer(std::uint32_t version, IWriteStream& stream);

    // Writes one value. A top-level call first sizes the whole value (header included) and
    // reserves that many bytes on the stream. False at the first write that does not fit.
    template <typename T>
    bool serialize(const T& value) {
        const bool topLevel = depth_ == 0;
        ++depth_;
        if (topLevel)
            stream_->reserve(getSize(value));
        const bool written = writeValue(value);
        --depth_;
        return written;
    }

    // The bytes a fresh serializer of this version writes for `obj`, header included.
    template <typename T>
    std::uint64_t getSize(const T& obj) const {
        ImplDetails::SizeAccumulator accumulator;
        Serializer res(version_, accumulator);
        res.depth_ = 1;
        XJ_ASSERT(res.serialize(obj));
        return accumulator.size();
    }

    std::uint32_t version() const { return version_; }

private:
    bool writeBytes(const void* data, std::uint64_t numBytes) { return stream_->write(data, numBytes); }
    bool writeWord(std::uint64_t word) { return writeBytes(&word, sizeof(word)); }
    bool writeText(std::string_view text);

    bool writeValue(bool value) {
        const std::uint8_t byte = value ? 1 : 0;
        return writeBytes(&byte, 1);
    }
    bool writeValue(std::int32_t value) {
        return writeWord(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    bool writeValue(std::uint32_t value) { return writeWord(value); }
    bool writeValue(const std::string& value) { return writeText(value); }
    bool writeValue(std::string_view value) { return writeText(value); }
    template <Word32Enum T>
    bool writeValue(T value) {
        return writeWord(static_cast<std::uint32_t>(value));
    }
    template <Record T>
    bool writeValue(const T& value) {
        const auto fields = value.fields();
        return writeFields(fields, std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
    }
    template <typename Fields, std::size_t... Index>
    bool writeFields(const Fields& fields, std::index_sequence<Index...>) {
        return (writeValue(std::get<Index>(fields)) && ...);
    }

    std::uint32_t version_;
    IWriteStream* stream_;
    std::uint32_t depth_ = 0;
};

class Deserializer {
public:
    // Reads the header: version() is the format version found, 0 when the stream is shorter than
    // the header or does not begin with the magic.
    explicit Deserializer(IReadStream& stream);

    bool isValid() const { return version_ != 0; }
    std::uint32_t version() const { return version_; }

    // Reads one value; false at the first read that fails, after which the deserializer is not
    // used again. The end of a top-level read resolves the recorded pointer fix-ups. Asserts
    // isValid().
    template <typename T>
    bool deserialize(T& value) {
        XJ_ASSERT(isValid());
        if (!isValid())
            return false;
        ++depth_;
        if (!readValue(value))
            return false;
        if (--depth_ == 0)
            resolveFixups();
        return true;
    }

    // The string reader of deserialize: a u32 count, then the bytes taken in place.
    bool readRawStreamData(std::string& value);

    // Object graphs: an object read under `id` is announced with registerObject; pointer slots
    // and callbacks that wait for it are filled when the top-level read ends.
    void registerObject(std::uint64_t id, void* address);
    void addPointerFixup(std::uint64_t id, void** slot);
    void addCallbackFixup(std::uint64_t id, std::function<void(void*)> callback);

private:
    struct PointerPatch {
        void* concreteAddr_ = nullptr;
        std::vector<void**> slots;
    };
    struct CallbackPatch {
        void* concreteAddr_ = nullptr;
        std::vector<std::function<void(void*)>> callbacks;
    };

    bool readWord(std::uint32_t& low);

    bool readValue(bool& value);
    bool readValue(std::int32_t& value);
    bool readValue(std::uint32_t& value) { return readWord(value); }
    bool readValue(std::string& value) { return readRawStreamData(value); }
    template <Word32Enum T>
    bool readValue(T& value) {
        std::uint32_t low = 0;
        if (!readWord(low))
            return false;
        value = static_cast<T>(low);
        return true;
    }
    template <Record T>
    bool readValue(T& value) {
        const auto fields = value.fields();
        return readFields(fields, std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
    }
    template <typename Fields, std::size_t... Index>
    bool readFields(const Fields& fields, std::index_sequence<Index...>) {
        return (readValue(std::get<Index>(fields)) && ...);
    }

    void resolveFixups();

    IReadStream* stream_;
    std::uint32_t depth_ = 0;
    std::uint32_t version_ = 0;
    std::unique_ptr<std::unordered_map<std::uint64_t, PointerPatch>> pointerFixups_;
    std::unique_ptr<std::unordered_map<std::uint64_t, CallbackPatch>> callbackFixups_;
};

} // namespace XJ::Serialization
