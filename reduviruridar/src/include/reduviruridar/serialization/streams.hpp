// The byte-stream interfaces of the asset pipeline's serialisation: a stream written by a
// Serializer and a stream read by a Deserializer. The streams live on their user's stack and are
// never deleted through these interfaces.
#pragma once

#include <cstdint>

namespace XJ::Serialization {

class IWriteStream {
public:
    // Appends `numBytes` bytes of `data`; false (nothing written) when they do not fit.
    virtual bool write(const void* data, std::uint64_t numBytes) = 0;
    // Announces that `numBytes` bytes are about to be written.
    virtual void reserve(std::uint64_t numBytes) = 0;
    // Forgets everything written.
    virtual void reset() = 0;
    // Bytes written so far.
    virtual std::uint64_t size() const = 0;

protected:
    ~IWriteStream() = default;
};

class IReadStream {
public:
    // Copies the next `numBytes` bytes out; false (nothing consumed) when fewer remain.
    virtual bool read(void* destination, std::uint64_t numBytes) = 0;
    // Points `data` at the next `numBytes` bytes inside the stream and steps over them, without
    // copying; false (nothing consumed) when fewer remain.
    virtual bool acquire(const std::uint8_t*& data, std::uint64_t numBytes) = 0;
    // Back to the first byte.
    virtual void reset() = 0;
    // Bytes consumed so far.
    virtual std::uint64_t position() const = 0;

protected:
    ~IReadStream() = default;
};

} // namespace XJ::Serialization
