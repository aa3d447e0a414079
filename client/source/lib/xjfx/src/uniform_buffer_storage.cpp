#include "xjfx/uniform_buffer_storage.hpp"

#include <cstring>
#include <mutex>

#include "ari/types.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {
uint64_t hashText(const char* text) { return ari::fnv1a64(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); }
} // namespace

uint64_t generateIdViaHash(const char* name, const char* stringPool, const std::vector<UniformDescription>& uniforms,
                           uint32_t blockSize) {
    uint64_t id = hashText(name);
    for (const UniformDescription& uniform : uniforms) {
        // The loader refuses images with a nameless member, so every member here has a name.
        RQ_ASSERT_TEXT(uniform.name != UniformDescription::NO_STRING, "uniform.name != NO_STRING");
        id += hashText(stringPool + uniform.name);
        if (uniform.semantic != UniformDescription::NO_STRING)
            ari::hashCombineHash(id, hashText(stringPool + uniform.semantic));
        ari::hashCombine(id, uniform.type);
        ari::hashCombine(id, uniform.elements);
        ari::hashCombine(id, uniform.arrayStride);
        ari::hashCombine(id, uniform.offset);
    }
    ari::hashCombine(id, blockSize);
    return id;
}

DeclarationShare::~DeclarationShare() {
    const std::unique_lock guard(link_->mutex);
    if (link_->storage != nullptr)
        link_->storage->retire(declId_);
}

UniformBufferStorage::UniformBufferStorage(RenderContextInterface& renderContext)
    : link_(std::make_shared<StorageLink>()), renderContext_(renderContext) {
    link_->storage = this;
}

UniformBufferStorage::~UniformBufferStorage() {
    // Shares that outlive the storage retire nothing, bindings read no buffer.
    const std::unique_lock guard(link_->mutex);
    link_->storage = nullptr;
}

DeclarationSharePtr UniformBufferStorage::shareDeclaration(int32_t declId, bool& revived) {
    std::unique_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && sharing_.size() > static_cast<std::size_t>(declId),
                   "sharing_.size() > size_t(declId)");
    const std::size_t index = static_cast<std::size_t>(declId);
    Sharing& sharing = sharing_[index];
    revived = false;
    if (DeclarationSharePtr share = sharing.share.lock())
        return share;
    DeclarationSharePtr share(new DeclarationShare(link_, declId));
    sharing.share = share;
    if (sharing.retired) {
        sharing.retired = false;
        revived = true;
        // While the device is unusable the slot stays empty until the device returns.
        if (!uniformBuffers_[index])
            uniformBuffers_[index] = createBuffer(uniformBlockDescs_[index].blockSize);
    }
    return share;
}

void UniformBufferStorage::retire(int32_t declId) {
    BufferPtr released(nullptr, ResourceDeleter{&renderContext_});
    {
        std::unique_lock lock(lock_);
        Sharing& sharing = sharing_[static_cast<std::size_t>(declId)];
        // A share taken after the last one went keeps the declaration in use.
        if (!sharing.share.expired() || sharing.retired)
            return;
        sharing.retired = true;
        ++sharing.generation;
        released = std::move(uniformBuffers_[static_cast<std::size_t>(declId)]);
        retiredCount_.fetch_add(1, std::memory_order_acq_rel);
    }
}

bool UniformBufferStorage::isInUse(int32_t declId) const {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && sharing_.size() > static_cast<std::size_t>(declId),
                   "sharing_.size() > size_t(declId)");
    return !sharing_[static_cast<std::size_t>(declId)].retired;
}

uint64_t UniformBufferStorage::getGeneration(int32_t declId) const {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && sharing_.size() > static_cast<std::size_t>(declId),
                   "sharing_.size() > size_t(declId)");
    return sharing_[static_cast<std::size_t>(declId)].generation;
}

std::pair<int32_t, bool> UniformBufferStorage::addDeclaration(const char* name, const char* stringPool,
                                                              const std::vector<UniformDescription>& uniforms,
                                                              const unsigned char* defaultData, uint32_t blockSize) {
    return addDeclarations(name, uniforms, defaultData, blockSize,
                           generateIdViaHash(name, stringPool, uniforms, blockSize));
}

std::pair<int32_t, bool> UniformBufferStorage::addDeclarations(const char* name,
                                                               const std::vector<UniformDescription>& uniforms,
                                                               const unsigned char* defaultData, uint32_t blockSize,
                                                               uint64_t id) {
    const int32_t declId = findDeclaration(id);
    if (declId < 0)
        return createDeclaration(name, uniforms, defaultData, blockSize, id);
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(uniformBlockDescs_[static_cast<std::size_t>(declId)].equalBlockDesc(
                       name, blockSize, ZQ::range_check_cast<uint32_t>(uniforms.size())),
                   "uniformBlockDescs_[declId].equalBlockDesc( name, blockSize, ZQ::range_check_cast<uint32_t>( "
                   "uniforms.size() ) )");
    return {declId, false};
}

int32_t UniformBufferStorage::findDeclaration(uint64_t id) const {
    std::shared_lock lock(lock_);
    const auto found = declarationIds_.find(id);
    return found == declarationIds_.end() ? -1 : found->second;
}

std::pair<int32_t, bool> UniformBufferStorage::createDeclaration(const char* name,
                                                                 const std::vector<UniformDescription>& uniforms,
                                                                 const unsigned char* defaultData, uint32_t blockSize,
                                                                 uint64_t id) {
    std::unique_lock lock(lock_);
    // Two loads of the same new block may both miss the lookup; the second one finds the first
    // one's declaration here and takes it as declared before.
    if (const auto found = declarationIds_.find(id); found != declarationIds_.end()) {
        RQ_ASSERT_TEXT(uniformBlockDescs_[static_cast<std::size_t>(found->second)].equalBlockDesc(
                           name, blockSize, ZQ::range_check_cast<uint32_t>(uniforms.size())),
                       "uniformBlockDescs_[declId].equalBlockDesc( name, blockSize, ZQ::range_check_cast<uint32_t>( "
                       "uniforms.size() ) )");
        return {found->second, false};
    }
    const int32_t declId = ZQ::range_check_cast<int32_t>(uniformBuffers_.size());
    uniformBuffers_.push_back(createBuffer(blockSize));

    UniformBlockDesc& desc = uniformBlockDescs_.emplace_back();
    desc.name = name;
    desc.blockSize = blockSize;
    desc.uniformCount = ZQ::range_check_cast<uint32_t>(uniforms.size());
    if (defaultData != nullptr)
        desc.defaultData.assign(defaultData, defaultData + blockSize);
    versionCounters_.emplace_back(0u);
    sharing_.emplace_back();
    const bool inserted = declarationIds_.emplace(id, declId).second;
    RQ_ASSERT_TEXT(inserted, "insertResult.second");
    return {declId, true};
}

BufferPtr UniformBufferStorage::createBuffer(uint32_t blockSize) const {
    BufferPtr uniformBuffer(nullptr, ResourceDeleter{&renderContext_});
    const DeviceAnswer answer = renderContext_.createUniformBuffer(nullptr, blockSize, BUFFER_LABEL, uniformBuffer);
    // While the device makes no objects the slot stays empty until the creation walk fills it. The
    // answer is the device's state when it refused, not a second look (the walk may have begun).
    RQ_ASSERT_TEXT(uniformBuffer || answer == DeviceAnswer::MAKES_NONE,
                   "uniformBuffer || !Tavi::rc().queryDeviceStatus()");
    return uniformBuffer;
}

UniformBufferBinding UniformBufferStorage::createUniformBufferBinding(int32_t declId,
                                                                      ShaderParameterBuffer& shaderParamBuf,
                                                                      const unsigned char* defaults) {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && uniformBuffers_.size() > static_cast<std::size_t>(declId),
                   "uniformBuffers_.size() > size_t(declId)");
    const std::size_t index = static_cast<std::size_t>(declId);
    // Every binding, and every shared binding rebuilt after a device loss, draws a range, and a used
    // range is never handed out again (a render command context could otherwise take new bytes for
    // ones it already sent).
    const uint64_t start = versionCounters_[index].fetch_add(VERSION_RANGE, std::memory_order_seq_cst);
    shaderParamBuf.setVersionRange(start, start + VERSION_RANGE);
    const UniformBlockDesc& desc = uniformBlockDescs_[index];
    if (defaults == DECLARATION_DEFAULTS)
        defaults = desc.defaultData.empty() ? nullptr : desc.defaultData.data();
    return UniformBufferBinding(link_, uniformBuffers_[index].get(), &shaderParamBuf, static_cast<uint32_t>(declId),
                                defaults);
}

bool UniformBufferStorage::tryCreateUniformBufferBinding(int32_t declId, ShaderParameterBuffer& shaderParamBuf,
                                                         const unsigned char* defaults, UniformBufferBinding& binding) {
    // The binding is made in the scope that finds the buffer: a retirement cannot release it in
    // between.
    std::unique_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && uniformBuffers_.size() > static_cast<std::size_t>(declId),
                   "uniformBuffers_.size() > size_t(declId)");
    const std::size_t index = static_cast<std::size_t>(declId);
    if (!uniformBuffers_[index])
        return false;
    const uint64_t start = versionCounters_[index].fetch_add(VERSION_RANGE, std::memory_order_seq_cst);
    shaderParamBuf.setVersionRange(start, start + VERSION_RANGE);
    const UniformBlockDesc& desc = uniformBlockDescs_[index];
    if (defaults == DECLARATION_DEFAULTS)
        defaults = desc.defaultData.empty() ? nullptr : desc.defaultData.data();
    binding = UniformBufferBinding(link_, uniformBuffers_[index].get(), &shaderParamBuf, static_cast<uint32_t>(declId),
                                   defaults);
    return true;
}

ari::Buffer* UniformBufferStorage::getUniformBuffer(int32_t declId) const {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && uniformBuffers_.size() > static_cast<std::size_t>(declId),
                   "uniformBuffers_.size() > size_t(declId)");
    return uniformBuffers_[static_cast<std::size_t>(declId)].get();
}

uint32_t UniformBufferStorage::getBlockSize(int32_t declId) const {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && uniformBlockDescs_.size() > static_cast<std::size_t>(declId),
                   "uniformBlockDescs_.size() > size_t(declId)");
    return uniformBlockDescs_[static_cast<std::size_t>(declId)].blockSize;
}

uint32_t UniformBufferStorage::getDeclarationCount() const {
    std::shared_lock lock(lock_);
    return static_cast<uint32_t>(uniformBuffers_.size());
}

uint64_t UniformBufferStorage::getNextVersion(int32_t declId) const {
    std::shared_lock lock(lock_);
    RQ_ASSERT_TEXT(declId >= 0 && versionCounters_.size() > static_cast<std::size_t>(declId),
                   "versionCounters_.size() > size_t(declId)");
    return versionCounters_[static_cast<std::size_t>(declId)].load();
}

void UniformBufferStorage::createManagedObjects() {
    std::unique_lock lock(lock_);
    for (std::size_t i = 0; i < uniformBuffers_.size(); ++i) {
        // A retired declaration has no buffer until a user shares it again.
        if (sharing_[i].retired)
            continue;
        // A device that makes no objects now leaves the slot for the next walk (the creation
        // answers how the device stood; a refusal of a usable one is fatal there).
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
