// Xjfx::UniformBufferStorage: the one registry of uniform block layouts (declarations) of all
// effects of one effect host. Blocks with the same name, members and size map to one declaration
// index and one GPU uniform buffer; every declaration hands out private version ranges to the CPU
// copies of its users. The GPU buffers are managed device objects, dropped when the device goes
// and made again when it returns; the declarations stay. A declaration that its users share
// (`shareDeclaration`) is in use while one share lives: when the last goes, its GPU buffer is
// released and it is retired until a user shares it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cstdrq/non_copyable.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/uniform_buffer_binding.hpp"

namespace Xjfx {

// One member of a uniform block as an effect declares it, in ascending offset order. Fields two to
// nine are the member's buffer variable record of the effect image.
struct UniformDescription {
    // The bytes up to the next member's offset, or the full size of the last member.
    uint32_t dataUsedBytes = 0;
    uint32_t flags = 0;
    // Offsets into the effect's string pool; a member always has a name, NO_STRING is no semantic.
    uint32_t name = 0;
    uint32_t semantic = 0xFFFFFFFF;
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t elements = 0;
    uint32_t arrayStride = 0;
    uint32_t annotationList = 0;

    static constexpr uint32_t NO_STRING = 0xFFFFFFFF;
};

struct UniformBlockDesc {
    std::string name;
    uint32_t blockSize = 0;
    uint32_t uniformCount = 0;
    // Exactly `blockSize` bytes when the first declarer gave defaults; empty otherwise.
    std::vector<unsigned char> defaultData;

    bool equalBlockDesc(std::string_view otherName, uint32_t otherBlockSize, uint32_t otherUniformCount) const {
        return name == otherName && blockSize == otherBlockSize && uniformCount == otherUniformCount;
    }
};

// The declaration id: FNV-1a of the block name, each member's name hash added, its semantic, type
// index, element count, array stride and offset combined in, then the block size. `stringPool` is
// the base the members' name and semantic offsets point into.
uint64_t generateIdViaHash(const char* name, const char* stringPool, const std::vector<UniformDescription>& uniforms,
                           uint32_t blockSize);

class UniformBufferStorage;

// One user's share in a declaration (an effect's, for each block it declares). The last share of a
// declaration to go retires it. A share may outlive its storage (effects outlive their host on
// shut-down): it then retires nothing.
class DeclarationShare : ZQ::NonCopyable {
public:
    ~DeclarationShare();
    int32_t declId() const { return declId_; }

private:
    friend class UniformBufferStorage;
    DeclarationShare(std::shared_ptr<StorageLink> link, int32_t declId) : link_(std::move(link)), declId_(declId) {}

    std::shared_ptr<StorageLink> link_;
    int32_t declId_;
};
using DeclarationSharePtr = std::shared_ptr<DeclarationShare>;

class UniformBufferStorage : ZQ::NonCopyable {
public:
    // Tests start a declaration's counter where they need it.
    friend class UniformBufferStorageTestAccess;

    // The label of every uniform buffer the storage creates.
    static constexpr const char* BUFFER_LABEL = "Xjfx/UniformBufferStorage/addDeclarations";

    explicit UniformBufferStorage(RenderContextInterface& renderContext);
    ~UniformBufferStorage();

    // Declares a block: (declaration index, true) for a new declaration, (index, false) for a block
    // declared before, whose first declarer's default bytes stay. `defaultData` is null or
    // `blockSize` bytes.
    std::pair<int32_t, bool> addDeclaration(const char* name, const char* stringPool,
                                            const std::vector<UniformDescription>& uniforms,
                                            const unsigned char* defaultData, uint32_t blockSize);
    // The same with the id already computed.
    std::pair<int32_t, bool> addDeclarations(const char* name, const std::vector<UniformDescription>& uniforms,
                                             const unsigned char* defaultData, uint32_t blockSize, uint64_t id);
    // The declaration index of an id, or -1.
    int32_t findDeclaration(uint64_t id) const;
    // Creates the declaration of an id and its GPU buffer. When another thread created the same id
    // first, nothing is made and (its index, false) comes back.
    std::pair<int32_t, bool> createDeclaration(const char* name, const std::vector<UniformDescription>& uniforms,
                                               const unsigned char* defaultData, uint32_t blockSize, uint64_t id);

    // Gives the caller's CPU copy its own version range of the declaration and ties it to the
    // declaration's buffer (see `UniformBufferBinding`). The copy starts from `defaults`, the
    // caller's own block bytes (an effect's own buffer: each effect declaring the same layout has
    // its own defaults), or from the declaration's with DECLARATION_DEFAULTS (a shared block).
    static constexpr const unsigned char* DECLARATION_DEFAULTS = nullptr;
    UniformBufferBinding createUniformBufferBinding(int32_t declId, ShaderParameterBuffer& shaderParamBuf,
                                                    const unsigned char* defaults);
    // The same, or false, with nothing done, while the declaration has no buffer (the device is
    // unusable, or the declaration retired), decided under the lock that retirement takes.
    bool tryCreateUniformBufferBinding(int32_t declId, ShaderParameterBuffer& shaderParamBuf,
                                       const unsigned char* defaults, UniformBufferBinding& binding);

    // Takes a share in a declaration. `revived` tells that every earlier share had gone (the
    // declaration was retired): its buffer is made again, and what was derived from it by its
    // first user is to be derived again.
    DeclarationSharePtr shareDeclaration(int32_t declId, bool& revived);
    // Whether a declaration is in use: not retired (one never shared is always in use).
    bool isInUse(int32_t declId) const;
    // Counts retirements, so that what is derived from declarations can tell when to look again.
    uint64_t getRetiredCount() const { return retiredCount_.load(std::memory_order_acquire); }
    // Counts a declaration's retirements: a binding made at another count names a released buffer.
    uint64_t getGeneration(int32_t declId) const;

    // The declaration's GPU buffer; null while the device has none, or the declaration is retired.
    ari::Buffer* getUniformBuffer(int32_t declId) const;
    // The declaration's block size.
    uint32_t getBlockSize(int32_t declId) const;
    uint32_t getDeclarationCount() const;
    // The first version of the next range the declaration hands out.
    uint64_t getNextVersion(int32_t declId) const;

    // Device hooks: make the buffer of every declaration in use that has none; release every
    // buffer.
    void createManagedObjects();
    void deleteManagedObjects();

private:
    friend class DeclarationShare;
    BufferPtr createBuffer(uint32_t blockSize) const;
    // The last share of a declaration went: unless another was taken meanwhile, its buffer is
    // released and it is retired.
    void retire(int32_t declId);

    // Per declaration: its current shares, whether every share has gone, and its retirements.
    struct Sharing {
        std::weak_ptr<DeclarationShare> share;
        bool retired = false;
        uint64_t generation = 0;
    };

    std::unordered_map<uint64_t, int32_t> declarationIds_;
    std::vector<BufferPtr> uniformBuffers_;
    std::vector<UniformBlockDesc> uniformBlockDescs_;
    // A deque, so that appending never moves the counters other threads advance. 64 bits: a range
    // is never handed out twice, and at a range per microsecond the counter lasts for ages.
    std::deque<std::atomic<uint64_t>> versionCounters_;
    std::vector<Sharing> sharing_;
    std::atomic<uint64_t> retiredCount_{0};
    std::shared_ptr<StorageLink> link_;
    mutable std::shared_mutex lock_;
    RenderContextInterface& renderContext_;
};

} // namespace Xjfx
