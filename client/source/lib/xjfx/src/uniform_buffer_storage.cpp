#include "xjfx/uniform_buffer_storage.hpp"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ari/types.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

void appendKeyNumber(std::string& key, uint32_t value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A text with its length first, so that no two texts' bytes run together.
void appendKeyText(std::string& key, std::string_view text) {
    appendKeyNumber(key, ZQ::range_check_cast<uint32_t>(text.size()));
    key.append(text);
}

} // namespace

std::string declarationKey(BlockUse use, const char* name, const char* stringPool,
                           const std::vector<UniformDescription>& uniforms, const unsigned char* defaultData,
                           uint32_t blockSize) {
    std::string key;
    appendKeyNumber(key, static_cast<uint32_t>(use));
    appendKeyText(key, name);
    appendKeyNumber(key, blockSize);
    appendKeyNumber(key, ZQ::range_check_cast<uint32_t>(uniforms.size()));
    // A content is written where a member first has it; later members of an equal content name its
    // ordinal and their type's number in it, so that many members do not multiply the key.
    std::unordered_map<const std::string*, uint32_t> ordinalsByContent;
    std::unordered_map<std::string_view, uint32_t> ordinals;
    for (const UniformDescription& uniform : uniforms) {
        // The loader refuses images with a nameless member, so every member here has a name.
        RQ_ASSERT_TEXT(uniform.name != UniformDescription::NO_STRING, "uniform.name != NO_STRING");
        appendKeyText(key, stringPool + uniform.name);
        appendKeyNumber(key, uniform.semantic == UniformDescription::NO_STRING ? 0u : 1u);
        if (uniform.semantic != UniformDescription::NO_STRING)
            appendKeyText(key, stringPool + uniform.semantic);
        const std::string* content = uniform.typeContent.get();
        const std::string_view text = content != nullptr ? std::string_view(*content) : std::string_view();
        const auto [known, newPointer] = ordinalsByContent.emplace(content, 0u);
        bool firstOfContent = false;
        if (newPointer) {
            const auto [ordinal, added] = ordinals.emplace(text, static_cast<uint32_t>(ordinals.size()));
            known->second = ordinal->second;
            firstOfContent = added;
        }
        appendKeyNumber(key, known->second);
        if (firstOfContent)
            appendKeyText(key, text);
        appendKeyNumber(key, uniform.typeNumber);
        appendKeyNumber(key, uniform.elements);
        appendKeyNumber(key, uniform.arrayStride);
        appendKeyNumber(key, uniform.offset);
    }
    // A shared block's copies start from the declaration's defaults: blocks with other defaults are
    // other declarations. An own block's copies start from each user's defaults.
    switch (use) {
    case BlockUse::Own:
        break;
    case BlockUse::Shared:
        appendKeyNumber(key, defaultData != nullptr ? 1u : 0u);
        if (defaultData != nullptr)
            key.append(reinterpret_cast<const char*>(defaultData), blockSize);
        break;
    }
    return key;
}

DeclarationShare::~DeclarationShare() {
    const std::unique_lock guard(link_->mutex);
    if (link_->storage != nullptr)
        link_->storage->retire(declaration_);
}

namespace {
// Storage numbers are never given twice in a process: a declaration outliving its storage names
// none of a later one made at the same address.
uint64_t nextStorageNumber() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

UniformBufferStorage::UniformBufferStorage(RenderContextInterface& renderContext)
    : link_(std::make_shared<StorageLink>()), number_(nextStorageNumber()), renderContext_(renderContext) {
    link_->storage = this;
}

UniformBufferStorage::~UniformBufferStorage() {
    // Shares that outlive the storage retire nothing, bindings read no buffer.
    const std::unique_lock guard(link_->mutex);
    link_->storage = nullptr;
}

UniformBufferStorage::Declared UniformBufferStorage::declare(BlockUse use, const char* name, const char* stringPool,
                                                             const std::vector<UniformDescription>& uniforms,
                                                             const unsigned char* defaultData, uint32_t blockSize) {
    std::string key = declarationKey(use, name, stringPool, uniforms, defaultData, blockSize);
    std::unique_lock lock(lock_);
    const auto [declId, created] = findOrCreate(std::move(key), defaultData, use, blockSize);
    Sharing& sharing = sharing_[static_cast<std::size_t>(declId)];
    const Declaration declaration(number_, declId, sharing.generation);
    DeclarationSharePtr share = sharing.share.lock();
    if (!share) {
        share.reset(new DeclarationShare(link_, declaration));
        sharing.share = share;
    }
    return {declaration, created, std::move(share)};
}
std::pair<int32_t, bool> UniformBufferStorage::findOrCreate(std::string key, const unsigned char* defaultData,
                                                            BlockUse use, uint32_t blockSize) {
    if (const auto found = declarationIds_.find(key); found != declarationIds_.end())
        return {found->second, false};
    int32_t declId = 0;
    if (!freeIndices_.empty()) {
        declId = freeIndices_.back();
        freeIndices_.pop_back();
        sharing_[static_cast<std::size_t>(declId)].retired = false;
    } else {
        declId = ZQ::range_check_cast<int32_t>(uniformBuffers_.size());
        uniformBuffers_.emplace_back(nullptr, ResourceDeleter{&renderContext_});
        uniformBlockDescs_.emplace_back();
        versionCounters_.emplace_back(0u);
        sharing_.emplace_back();
    }
    const std::size_t index = static_cast<std::size_t>(declId);
    uniformBuffers_[index] = createBuffer(blockSize);
    UniformBlockDesc& desc = uniformBlockDescs_[index];
    desc.key = std::move(key);
    desc.blockSize = blockSize;
    desc.defaultData.clear();
    switch (use) {
    case BlockUse::Own:
        break;
    case BlockUse::Shared:
        if (defaultData != nullptr)
            desc.defaultData.assign(defaultData, defaultData + blockSize);
        break;
    }
    const bool inserted = declarationIds_.emplace(std::string_view(desc.key), declId).second;
    RQ_ASSERT_TEXT(inserted, "insertResult.second");
    return {declId, true};
}

void UniformBufferStorage::retire(const Declaration& declaration) {
    BufferPtr released(nullptr, ResourceDeleter{&renderContext_});
    std::vector<unsigned char> defaults;
    std::string key;
    {
        std::unique_lock lock(lock_);
        const int32_t declId = liveIndex(declaration);
        // A share taken after the last one went keeps the declaration.
        if (declId < 0)
            return;
        const std::size_t index = static_cast<std::size_t>(declId);
        Sharing& sharing = sharing_[index];
        if (!sharing.share.expired())
            return;
        sharing.retired = true;
        ++sharing.generation;
        UniformBlockDesc& desc = uniformBlockDescs_[index];
        declarationIds_.erase(std::string_view(desc.key));
        key = std::move(desc.key);
        desc.key.clear();
        defaults.swap(desc.defaultData);
        desc.blockSize = 0;
        released = std::move(uniformBuffers_[index]);
        freeIndices_.push_back(declId);
        retiredCount_.fetch_add(1, std::memory_order_acq_rel);
    }
}

int32_t UniformBufferStorage::liveIndex(const Declaration& declaration) const {
    const int32_t declId = declaration.index();
    if (declaration.storage() != number_ || declId < 0 || static_cast<std::size_t>(declId) >= sharing_.size())
        return -1;
    const Sharing& sharing = sharing_[static_cast<std::size_t>(declId)];
    return !sharing.retired && sharing.generation == declaration.generation() ? declId : -1;
}

bool UniformBufferStorage::isInUse(const Declaration& declaration) const {
    std::shared_lock lock(lock_);
    return liveIndex(declaration) >= 0;
}

BufferPtr UniformBufferStorage::createBuffer(uint32_t blockSize) const {
    BufferPtr uniformBuffer(nullptr, ResourceDeleter{&renderContext_});
    const DeviceAnswer answer = renderContext_.createUniformBuffer(nullptr, blockSize, BUFFER_LABEL, uniformBuffer);
    // While the device makes no objects, or after it refused this one (logged where it refused), the
    // slot stays empty until the creation walk fills it. The answer is the device's state when it
    // refused, not a second look (the walk may have begun).
    switch (answer) {
    case DeviceAnswer::MAKES_OBJECTS:
        RQ_ASSERT_TEXT(uniformBuffer, "uniformBuffer || answer != DeviceAnswer::MAKES_OBJECTS");
        break;
    case DeviceAnswer::MAKES_NONE:
    case DeviceAnswer::REFUSED:
        break;
    }
    return uniformBuffer;
}

std::optional<UniformBufferBinding>
UniformBufferStorage::createUniformBufferBinding(const Declaration& declaration, ShaderParameterBuffer& shaderParamBuf,
                                                 const unsigned char* defaults) {
    // The declaration, its size and its buffer are found, and the binding is made, in one scope: a
    // release, a drop or a new declaration given the index cannot come in between.
    {
        std::shared_lock lock(lock_);
        const int32_t declId = liveIndex(declaration);
        if (declId < 0)
            return std::nullopt;
        if (uniformBuffers_[static_cast<std::size_t>(declId)] != nullptr)
            return bindingOf(static_cast<std::size_t>(declId), declaration, shaderParamBuf, defaults);
    }
    // The declaration has no buffer: the device made none when it was declared or at the last walk
    // (gone then, or it refused this one). The binder's use asks the device again, under the lock a
    // walk and a release take, so that the buffer made is one they know; a device that makes no
    // objects now answers none, quietly, and one that refuses again has logged it.
    std::unique_lock lock(lock_);
    const int32_t declId = liveIndex(declaration);
    if (declId < 0)
        return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(declId);
    if (uniformBuffers_[index] == nullptr)
        uniformBuffers_[index] = createBuffer(uniformBlockDescs_[index].blockSize);
    if (uniformBuffers_[index] == nullptr)
        return std::nullopt;
    return bindingOf(index, declaration, shaderParamBuf, defaults);
}

std::optional<UniformBufferBinding> UniformBufferStorage::bindingOf(std::size_t index, const Declaration& declaration,
                                                                    ShaderParameterBuffer& shaderParamBuf,
                                                                    const unsigned char* defaults) {
    const ari::Buffer* buffer = uniformBuffers_[index].get();
    const UniformBlockDesc& desc = uniformBlockDescs_[index];
    if (buffer == nullptr || shaderParamBuf.getDataSize() != desc.blockSize)
        return std::nullopt;
    // Every binding, and every shared binding rebuilt after a device loss, draws a range, and a used
    // range is never handed out again (a render command context could otherwise take new bytes for
    // ones it already sent).
    const uint64_t start = versionCounters_[index].fetch_add(VERSION_RANGE, std::memory_order_seq_cst);
    shaderParamBuf.setVersionRange(start, start + VERSION_RANGE);
    if (defaults == DECLARATION_DEFAULTS)
        defaults = desc.defaultData.empty() ? nullptr : desc.defaultData.data();
    return UniformBufferBinding(link_, *buffer, &shaderParamBuf, declaration, defaults);
}

ari::UniformBufferDataPair UniformBufferStorage::pairOf(const UniformBufferBinding& binding,
                                                        const std::function<const void*()>& takeData,
                                                        uint32_t dataVersion) const {
    std::shared_lock lock(lock_);
    const int32_t declId = liveIndex(binding.getDeclaration());
    ari::Buffer* const buffer = declId >= 0 ? uniformBuffers_[static_cast<std::size_t>(declId)].get() : nullptr;
    if (buffer == nullptr)
        return {};
    return ari::UniformBufferDataPair(buffer, takeData(), binding.getShaderParameterBuffer()->getDataSize(),
                                      dataVersion);
}

bool UniformBufferStorage::hasBuffer(const Declaration& declaration) const {
    std::shared_lock lock(lock_);
    const int32_t declId = liveIndex(declaration);
    return declId >= 0 && uniformBuffers_[static_cast<std::size_t>(declId)] != nullptr;
}

bool UniformBufferStorage::isBufferOf(const Declaration& declaration, const ari::Buffer* buffer) const {
    std::shared_lock lock(lock_);
    const int32_t declId = liveIndex(declaration);
    return declId >= 0 && buffer != nullptr && uniformBuffers_[static_cast<std::size_t>(declId)].get() == buffer;
}

bool UniformBufferStorage::holds(const ari::Buffer* buffer) const {
    std::shared_lock lock(lock_);
    if (buffer == nullptr)
        return false;
    for (std::size_t index = 0; index < uniformBuffers_.size(); ++index) {
        if (!sharing_[index].retired && uniformBuffers_[index].get() == buffer)
            return true;
    }
    return false;
}

uint32_t UniformBufferStorage::getBlockSize(const Declaration& declaration) const {
    std::shared_lock lock(lock_);
    const int32_t declId = liveIndex(declaration);
    return declId >= 0 ? uniformBlockDescs_[static_cast<std::size_t>(declId)].blockSize : 0;
}

uint32_t UniformBufferStorage::getDeclarationCount() const {
    std::shared_lock lock(lock_);
    return static_cast<uint32_t>(declarationIds_.size());
}

uint32_t UniformBufferStorage::getIndexCount() const {
    std::shared_lock lock(lock_);
    return static_cast<uint32_t>(uniformBuffers_.size());
}

std::size_t UniformBufferStorage::getDefaultBytes() const {
    std::shared_lock lock(lock_);
    std::size_t bytes = 0;
    for (const UniformBlockDesc& desc : uniformBlockDescs_)
        bytes += desc.defaultData.size();
    return bytes;
}

std::size_t UniformBufferStorage::getKeyBytes() const {
    std::shared_lock lock(lock_);
    std::size_t bytes = 0;
    for (const UniformBlockDesc& desc : uniformBlockDescs_)
        bytes += desc.key.size();
    return bytes;
}

uint64_t UniformBufferStorage::getNextVersion(const Declaration& declaration) const {
    std::shared_lock lock(lock_);
    const int32_t declId = liveIndex(declaration);
    return declId >= 0 ? versionCounters_[static_cast<std::size_t>(declId)].load() : 0;
}

void UniformBufferStorage::createManagedObjects() {
    std::unique_lock lock(lock_);
    for (std::size_t i = 0; i < uniformBuffers_.size(); ++i) {
        // A retired declaration has no buffer until a user shares it again.
        if (sharing_[i].retired)
            continue;
        // A device that makes no objects now, or refuses the buffer, leaves the slot for the next
        // walk or binder (the creation answers how the device stood).
        if (!uniformBuffers_[i])
            uniformBuffers_[i] = createBuffer(uniformBlockDescs_[i].blockSize);
    }
}

void UniformBufferStorage::deleteManagedObjects() {
    std::unique_lock lock(lock_);
    for (BufferPtr& uniformBuffer : uniformBuffers_)
        uniformBuffer.reset();
}

} // namespace Xjfx
