// One user's CPU copy of a uniform block (`Xjfx::ShaderParameterBuffer`) with its revision
// number, and the tie of such a copy to the block's GPU uniform buffer
// (`Xjfx::UniformBufferBinding`). Each copy owns a private range of version numbers, so a version
// tells whose bytes a buffer holds and which revision of them; the uploader sends a copy only when
// its version differs from the one it sent last for the block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ari/uniform_buffer_data_pair.hpp"
#include "cstdrq/buffer_ptr.hpp"

namespace ari {
class Buffer;
}

namespace Xjfx {

// The number of versions each CPU copy draws from its declaration's counter.
inline constexpr uint32_t VERSION_RANGE = 4096;

class ShaderParameterBuffer {
public:
    // An empty copy: no bytes, version 0 of the range [0, VERSION_RANGE), clean.
    ShaderParameterBuffer() = default;
    // A copy over bytes the owner keeps alive.
    ShaderParameterBuffer(uint64_t version, bool dirty, ZQ::BufferPtr<unsigned char> dataBuffer, uint64_t maxVersion)
        : version_(version), dirty_(dirty), dataBuffer_(dataBuffer), maxVersion_(maxVersion) {}

    // Takes the versions [minVersion, maxVersion): version = minVersion, dirty. Versions are 64
    // bits wide, so that no number of ranges a process can draw wraps them; a range that ends
    // before a whole range is fatal ("maxVersion >= VERSION_RANGE").
    void setVersionRange(uint64_t minVersion, uint64_t maxVersion);

    // Writes `valueSize` bytes at `offset`. A clean copy whose bytes there already equal the value
    // stays as it is; otherwise the bytes are written, and a clean copy becomes dirty and advances
    // its version once. The value must lie inside the copy (fatal otherwise).
    void copyIntoBuffer(int32_t offset, const void* value, uint32_t valueSize);

    // The next version of the range, wrapping from its last version to its first.
    void advanceVersion();

    uint64_t getVersion() const { return version_; }
    uint64_t getMaxVersion() const { return maxVersion_; }
    bool isDirty() const { return dirty_; }
    void setDirty() { dirty_ = true; }
    // The uploader clears the flag once it has taken the bytes.
    void clearDirty() { dirty_ = false; }

    unsigned char* getData() const { return dataBuffer_.data(); }
    const ZQ::BufferPtr<unsigned char>& getDataBuffer() const { return dataBuffer_; }
    // The byte count (fatal when it does not fit 32 bits).
    uint32_t getDataSize() const;

private:
    uint64_t version_ = 0;
    bool dirty_ = false;
    ZQ::BufferPtr<unsigned char> dataBuffer_;
    uint64_t maxVersion_ = VERSION_RANGE;
};

// Ties a user's CPU copy to the GPU buffer of its declaration. Owns nothing.
class UniformBufferStorage;

// How bindings and shares reach the storage of their declarations: cleared when the storage goes,
// so that what outlives it (effects outlive their host on shut-down) reaches nothing.
struct StorageLink {
    std::mutex mutex;
    UniformBufferStorage* storage = nullptr;
};

// What names one declaration: the storage that made it, its index there and the generation of
// that index it was made at. An index is given to a later declaration once its declaration is
// dropped, and every storage numbers its own indices, so an index alone names nothing; every call
// of a storage about a declaration takes this name, and answers for that declaration only: nothing
// once it is dropped, nothing for a declaration another storage made. Only the storage makes one;
// the default names none.
class Declaration {
public:
    Declaration() = default;
    // -1 for none.
    int32_t index() const { return index_; }
    uint64_t generation() const { return generation_; }
    // The number of the storage that made it (each storage of the process has its own, never
    // given again); 0 for none.
    uint64_t storage() const { return storage_; }
    bool isNone() const { return index_ < 0; }
    bool operator==(const Declaration&) const = default;

private:
    friend class UniformBufferStorage;
    Declaration(uint64_t storage, int32_t index, uint64_t generation)
        : storage_(storage), index_(index), generation_(generation) {}

    uint64_t storage_ = 0;
    int32_t index_ = -1;
    uint64_t generation_ = 0;
};

// A CPU copy tied to its declaration, not to one GPU buffer: the declaration's buffer goes with
// the device and is made again when it returns, so the binding looks the buffer up through its
// storage's link each time it is paired, and a binding made before a release reaches the buffer
// made after it (or none while the device has none), never the one released. It carries the
// generation of its declaration's index: once that declaration is dropped it reaches nothing, not
// even a later declaration given the same index. Only the storage makes one, while it holds the
// declaration's buffer (`UniformBufferStorage::createUniformBufferBinding`).
class UniformBufferBinding {
public:
    // Binds nothing: every pair it makes is unbound.
    UniformBufferBinding() = default;

    ShaderParameterBuffer* getShaderParameterBuffer() const { return shaderParamBuf_; }
    // The declaration the binding was made for: its index and the generation of that index.
    const Declaration& getDeclaration() const { return declaration_; }
    uint32_t getDeclId() const { return static_cast<uint32_t>(declaration_.index()); }
    uint64_t getGeneration() const { return declaration_.generation(); }

    // The pair of the declaration's buffer now with the data `takeData` gives (the copy's byte
    // count, which the caller keeps for the recording), made under the storage's lock so that a
    // release on another thread cannot let the buffer go while the pair is checked against it.
    // Unbound, with `takeData` not called, while the device has none, once the declaration is
    // dropped, or once the storage is gone.
    ari::UniformBufferDataPair pair(const std::function<const void*()>& takeData, uint32_t dataVersion) const;

private:
    friend class UniformBufferStorage;
    // Tests reach the checks of the constructor with buffers the storage would never give.
    friend class UniformBufferBindingTestAccess;
    // Made under the lock that keeps `uniformBuffer` (the declaration's buffer now) alive: checks
    // that it is a uniform buffer of the copy's size; fills the copy with the declaration's default
    // bytes (zeros when it has none) and advances its version. Neither the buffer nor the default
    // bytes are kept: both belong to the declaration, which may be dropped after this.
    UniformBufferBinding(std::shared_ptr<StorageLink> link, const ari::Buffer& uniformBuffer,
                         ShaderParameterBuffer* shaderParamBuf, Declaration declaration,
                         const unsigned char* defaultData);

    std::shared_ptr<StorageLink> link_;
    ShaderParameterBuffer* shaderParamBuf_ = nullptr;
    Declaration declaration_;
};

} // namespace Xjfx
