// Xjfx::UniformBufferStorage: the one registry of uniform block layouts (declarations) of all
// effects of one effect host. Blocks that are the same in everything that makes them (own or
// shared, name, size, each member's name, semantic, layout and type content, and a shared block's
// default bytes) map to one declaration index and one GPU uniform buffer; every declaration hands
// out private version ranges to the CPU copies of its users. The GPU buffers are managed device
// objects, dropped when the device goes and made again when it returns. A declaration its users
// share (`declare`) lives while one share lives: when the last goes, it is dropped with all it
// keeps (its key, default bytes and buffer), and its index may be given to a later declaration
// under a new generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // The content of the types the block's members reach (`TypeTable::contents`), one for the
    // whole block and shared by its members, each type written once; `typeNumber` is the member's
    // type's number in it. `type` is its index in one effect's table, which is not part of what
    // makes a declaration.
    std::shared_ptr<const std::string> typeContent = {};
    // The bytes the member spans (`variableExtent` of its type, stride and elements): the size of
    // the value a shared constant that it names must have.
    uint32_t extent = 0;
    uint32_t typeNumber = 0;

    static constexpr uint32_t NO_STRING = 0xFFFFFFFF;
};

// Whose a block is: an effect's own (each effect's copies start from its own defaults) or shared
// (the host's constants feed it, and all its users' copies start from the declaration's defaults).
enum class BlockUse : uint32_t {
    Own = 0,
    Shared = 1,
};

struct UniformBlockDesc {
    // What makes the declaration (`declarationKey`); empty once the declaration is dropped.
    std::string key;
    uint32_t blockSize = 0;
    // A shared block's `blockSize` default bytes when its declarer gave them; empty otherwise.
    std::vector<unsigned char> defaultData;
};

// The bytes that make a declaration: the use, the block's name and size, each member's name,
// semantic, type content, element count, array stride and offset, and a shared block's default
// bytes (null: none). `stringPool` is the base the members' name and semantic offsets point into.
std::string declarationKey(BlockUse use, const char* name, const char* stringPool,
                           const std::vector<UniformDescription>& uniforms, const unsigned char* defaultData,
                           uint32_t blockSize);

class UniformBufferStorage;

// One user's share in a declaration (an effect's, for each block it declares). The last share of a
// declaration to go retires it. A share may outlive its storage (effects outlive their host on
// shut-down): it then retires nothing.
class DeclarationShare : ZQ::NonCopyable {
public:
    ~DeclarationShare();
    // The declaration the share keeps alive.
    const Declaration& declaration() const { return declaration_; }

private:
    friend class UniformBufferStorage;
    DeclarationShare(std::shared_ptr<StorageLink> link, Declaration declaration)
        : link_(std::move(link)), declaration_(declaration) {}

    std::shared_ptr<StorageLink> link_;
    Declaration declaration_;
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

    // A user's declaration of a block: the declaration, whether it was made by this call, and the
    // user's share in it. A declaration lives while a share lives; there is no declaration without
    // one.
    struct Declared {
        Declaration declaration;
        bool created = false;
        DeclarationSharePtr share;
    };
    // Declares a block and takes a share in its declaration, in one step under the storage's lock:
    // the declaration of an equal key that lives, or a new one. `defaultData` is null or
    // `blockSize` bytes.
    Declared declare(BlockUse use, const char* name, const char* stringPool,
                     const std::vector<UniformDescription>& uniforms, const unsigned char* defaultData,
                     uint32_t blockSize);

    // Gives the caller's CPU copy its own version range of the declaration and ties it to the
    // declaration's buffer (see `UniformBufferBinding`), in the one locked scope that finds the
    // declaration, its size and its buffer. The copy starts from `defaults`, the caller's own block
    // bytes (an effect's own buffer: each effect declaring the same layout has its own defaults),
    // or from the declaration's with DECLARATION_DEFAULTS (a shared block). No binding, with
    // nothing done, when the declaration was dropped (even when its index now holds another), when
    // the copy is not of the declaration's size, or when the declaration has no buffer and the
    // device, asked again, makes none (it is unusable, or refuses it): the caller refuses what
    // needed it.
    static constexpr const unsigned char* DECLARATION_DEFAULTS = nullptr;
    [[nodiscard]] std::optional<UniformBufferBinding> createUniformBufferBinding(const Declaration& declaration,
                                                                                 ShaderParameterBuffer& shaderParamBuf,
                                                                                 const unsigned char* defaults);

    // Whether the declaration lives (was not dropped).
    bool isInUse(const Declaration& declaration) const;
    // Counts dropped declarations, so that what is derived from declarations can tell when to look
    // again.
    uint64_t getRetiredCount() const { return retiredCount_.load(std::memory_order_acquire); }

    // Whether the declaration lives and has a GPU buffer now (none while the device has none).
    bool hasBuffer(const Declaration& declaration) const;
    // Whether `buffer` is the declaration's GPU buffer now; compared under the storage's lock, so
    // that no pointer to a buffer a release may free leaves the storage.
    bool isBufferOf(const Declaration& declaration, const ari::Buffer* buffer) const;
    // Whether `buffer` is the buffer of a declaration that lives.
    bool holds(const ari::Buffer* buffer) const;
    // The declaration's block size; 0 once it is dropped.
    uint32_t getBlockSize(const Declaration& declaration) const;
    // The number of declarations that live, and of indices ever given (live or dropped).
    uint32_t getDeclarationCount() const;
    uint32_t getIndexCount() const;
    // The default bytes the declarations that live keep.
    std::size_t getDefaultBytes() const;
    // The key bytes the declarations that live keep.
    std::size_t getKeyBytes() const;
    // The first version of the next range the declaration hands out; 0 once it is dropped.
    uint64_t getNextVersion(const Declaration& declaration) const;

    // Device hooks: make the buffer of every declaration that lives and has none; release every
    // buffer.
    void createManagedObjects();
    void deleteManagedObjects();

private:
    friend class DeclarationShare;
    friend class UniformBufferBinding;
    // The binding's pair with the buffer of its declaration, under the lock a release takes: unbound
    // when the declaration it was made for is dropped or has no buffer.
    ari::UniformBufferDataPair pairOf(const UniformBufferBinding& binding, const std::function<const void*()>& takeData,
                                      uint32_t dataVersion) const;
    BufferPtr createBuffer(uint32_t blockSize) const;
    // The binding of a live index's buffer (the lock is held, shared or exclusively).
    std::optional<UniformBufferBinding> bindingOf(std::size_t index, const Declaration& declaration,
                                                  ShaderParameterBuffer& shaderParamBuf, const unsigned char* defaults);
    // Finds the live declaration of a key or makes one (the lock is held).
    std::pair<int32_t, bool> findOrCreate(std::string key, const unsigned char* defaultData, BlockUse use,
                                          uint32_t blockSize);
    // The index of a declaration of this storage that lives, or -1 (the lock is held).
    int32_t liveIndex(const Declaration& declaration) const;
    // The last share of a declaration went: unless another was taken meanwhile, it is dropped.
    void retire(const Declaration& declaration);

    // Per index: the current shares of its declaration, whether the index is free (its declaration
    // dropped), and its drops.
    struct Sharing {
        std::weak_ptr<DeclarationShare> share;
        bool retired = false;
        uint64_t generation = 0;
    };

    std::unordered_map<std::string_view, int32_t> declarationIds_;
    // Indices whose declarations were dropped, given to the next new declarations.
    std::vector<int32_t> freeIndices_;
    std::vector<BufferPtr> uniformBuffers_;
    // A deque, so that appending never moves the keys `declarationIds_` views.
    std::deque<UniformBlockDesc> uniformBlockDescs_;
    // A deque, so that appending never moves the counters other threads advance. 64 bits: a range
    // is never handed out twice, and at a range per microsecond the counter lasts for ages.
    std::deque<std::atomic<uint64_t>> versionCounters_;
    std::vector<Sharing> sharing_;
    std::atomic<uint64_t> retiredCount_{0};
    std::shared_ptr<StorageLink> link_;
    // This storage's number in the declarations it makes: a declaration of another storage is
    // none here.
    const uint64_t number_;
    mutable std::shared_mutex lock_;
    RenderContextInterface& renderContext_;
};

} // namespace Xjfx
