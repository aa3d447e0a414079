#include "xjfx/shared_constant_storage.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "ari/types.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Xjfx {

std::string ConstantForm::describe() const {
    switch (kind_) {
    case ConstantKind::Value:
        return "a value of " + std::to_string(size_) + " bytes";
    case ConstantKind::ShaderResourceView:
        return "a shader-resource view";
    case ConstantKind::UnorderedAccessView:
        return "an unordered-access view";
    }
    return {};
}

std::size_t SharedConstantStorage::NameHash::operator()(std::string_view name) const {
    return static_cast<std::size_t>(ari::fnv1a64(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

SharedConstantStorage::SharedConstantStorage(UniformBufferStorage& uniformBufferStorage,
                                             const SharedConstantDecl* declarations)
    : uniformBufferStorage_(&uniformBufferStorage) {
    if (declarations == nullptr)
        return;
    for (const SharedConstantDecl* entry = declarations; entry->name != nullptr; ++entry)
        declEffectSemantic(entry->typeId, entry->name, entry->form);
}

SharedConstantStorage::~SharedConstantStorage() = default;

bool SharedConstantStorage::declEffectSemantic(uint32_t typeId, const char* name, ConstantForm form) {
    RQ_ASSERT(name);
    if (semantics_.find(std::string_view(name)) != semantics_.end())
        return false;
    const int32_t handlerId = ZQ::range_check_cast<int32_t>(descsByHandlerId_.size());
    const auto inserted =
        semantics_.emplace(std::string(name), SemanticDesc{static_cast<int32_t>(typeId), handlerId, form}).first;
    descsByHandlerId_.push_back(&inserted->second);
    return true;
}

int32_t SharedConstantStorage::getSemanticHandleId(std::string_view name) const {
    const auto found = semantics_.find(name);
    return found == semantics_.end() ? -1 : found->second.handlerId;
}

int32_t SharedConstantStorage::getSemanticHandleId(const char* name) const {
    return name == nullptr ? -1 : getSemanticHandleId(std::string_view(name));
}

int32_t SharedConstantStorage::getSemanticHandleId(const char* name, ConstantForm use) const {
    if (name == nullptr)
        return -1;
    const auto found = semantics_.find(std::string_view(name));
    if (found == semantics_.end())
        return -1;
    return found->second.form == use ? found->second.handlerId : OTHER_FORM;
}

const SharedConstantStorage::SemanticDesc& SharedConstantStorage::getSemanticDesc(int32_t handlerId) const {
    RQ_ASSERT(handlerId >= 0);
    RQ_ASSERT_TEXT(static_cast<std::size_t>(handlerId) < descsByHandlerId_.size(),
                   "size_t(handlerId) < descsByHandlerId_.size()");
    return *descsByHandlerId_[static_cast<std::size_t>(handlerId)];
}

int32_t SharedConstantStorage::registerSharedUB(const char* name, const char* stringPool,
                                                const std::vector<UniformDescription>& uniforms,
                                                const unsigned char* defaultData, uint32_t blockSize) {
    const auto [declId, created] =
        uniformBufferStorage_->addDeclaration(BlockUse::Shared, name, stringPool, uniforms, defaultData, blockSize);
    if (created)
        recordItems(declId, uniformBufferStorage_->getGeneration(declId), stringPool, uniforms);
    return declId;
}

int32_t SharedConstantStorage::registerSharedUB(const char* name, const char* stringPool,
                                                const std::vector<UniformDescription>& uniforms,
                                                const unsigned char* defaultData, uint32_t blockSize,
                                                DeclarationSharePtr& share) {
    UniformBufferStorage::Declared declared =
        uniformBufferStorage_->declare(BlockUse::Shared, name, stringPool, uniforms, defaultData, blockSize);
    share = std::move(declared.share);
    if (declared.created)
        recordItems(declared.declId, declared.generation, stringPool, uniforms);
    return declared.declId;
}

void SharedConstantStorage::recordItems(int32_t declId, uint64_t generation, const char* stringPool,
                                        const std::vector<UniformDescription>& uniforms) {
    std::unique_lock lock(lock_);
    // Items of an earlier declaration of the index that were not pruned yet go first. A declaration
    // dropped before its items are recorded records none (a later one of its index may have).
    for (std::vector<UBItem>& items : ubItems_)
        std::erase_if(items, [declId, generation](const UBItem& item) {
            return item.declId == declId && item.generation < generation;
        });
    if (uniformBufferStorage_->getGeneration(declId) != generation)
        return;
    for (const UniformDescription& uniform : uniforms) {
        if (uniform.semantic == UniformDescription::NO_STRING)
            continue;
        // Only a constant held as a value of the member's own size feeds it: the bytes of a view,
        // or of a value of another size, are never copied into a block.
        const int32_t handlerId =
            getSemanticHandleId(stringPool + uniform.semantic, ConstantForm::value(uniform.extent));
        if (handlerId < 0)
            continue;
        const int32_t typeId = descsByHandlerId_[static_cast<std::size_t>(handlerId)]->typeId;
        RQ_ASSERT(typeId >= 0);
        if (ubItems_.size() < static_cast<std::size_t>(typeId) + 1)
            ubItems_.resize(static_cast<std::size_t>(typeId) + 1);
        ubItems_[static_cast<std::size_t>(typeId)].push_back(
            UBItem{declId, generation, uniform.offset, uniform.dataUsedBytes, handlerId});
    }
}

void SharedConstantStorage::dropRetiredItems() {
    if (uniformBufferStorage_->getRetiredCount() == prunedAt_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(lock_);
    // Read under the lock: a retirement after this read is pruned by the next look.
    const uint64_t retired = uniformBufferStorage_->getRetiredCount();
    for (std::vector<UBItem>& items : ubItems_)
        std::erase_if(items, [this](const UBItem& item) {
            return !uniformBufferStorage_->isInUse(item.declId, item.generation);
        });
    prunedAt_.store(retired, std::memory_order_release);
}

uint32_t SharedConstantStorage::getUniformBufferSize(int32_t declId) const {
    // The block size of the declaration, which is the size of its buffer; it is known while the
    // device has no buffer too.
    return uniformBufferStorage_->getBlockSize(declId);
}

std::size_t SharedConstantStorage::getUBItemCount(int32_t perType) const {
    std::shared_lock lock(lock_);
    return perType >= 0 && static_cast<std::size_t>(perType) < ubItems_.size()
               ? ubItems_[static_cast<std::size_t>(perType)].size()
               : 0;
}

SharedConstantStorage::Context::Context(SharedConstantStorage& storage)
    : semanticData_(storage.getSemanticCount()), storage_(storage) {}

SharedConstantStorage::Context::~Context() = default;

SharedConstantValue& SharedConstantStorage::Context::getSemanticHandler(int32_t handlerId) {
    RQ_ASSERT_TEXT(handlerId >= 0 && static_cast<std::size_t>(handlerId) < semanticData_.size(),
                   "size_t(handlerId) < semanticData_.size()");
    return semanticData_[static_cast<std::size_t>(handlerId)];
}

SharedConstantStorage::Context::Constant SharedConstantStorage::Context::getSharedConstant(int32_t handlerId) const {
    RQ_ASSERT_TEXT(handlerId >= 0 && static_cast<std::size_t>(handlerId) < semanticData_.size(),
                   "size_t(handlerId) < semanticData_.size()");
    const SharedConstantValue& value = semanticData_[static_cast<std::size_t>(handlerId)];
    if (value.empty())
        return {};
    return {value.data(), ZQ::range_check_cast<uint32_t>(value.size())};
}

SharedConstantStorage::Context::SharedCopy::SharedCopy(uint32_t size, uint64_t madeAt)
    : generation(madeAt), bytes(std::make_unique_for_overwrite<unsigned char[]>(size)),
      copy(0u, true, ZQ::BufferPtr<unsigned char>(bytes.get(), size), VERSION_RANGE) {}

UniformBufferBinding* SharedConstantStorage::Context::getSharedUniformBufferBinding(int32_t declId) {
    RQ_ASSERT(0 <= declId);
    const std::size_t index = static_cast<std::size_t>(declId);
    const uint64_t generation = storage_.uniformBufferStorage_->getGeneration(declId);
    if (index >= sharedCopies_.size())
        sharedCopies_.resize(index + 1);
    std::unique_ptr<SharedCopy>& slot = sharedCopies_[index];
    if (slot != nullptr && slot->generation == generation)
        return &slot->binding;
    // A copy of a dropped declaration of the index goes; while the block has no buffer (the device
    // unusable, or the declaration dropped meanwhile) there is nothing to bind.
    slot.reset();
    auto made = std::make_unique<SharedCopy>(storage_.getUniformBufferSize(declId), generation);
    // A shared block's copies start from the block's declared defaults, whichever effect reads it.
    std::optional<UniformBufferBinding> binding = storage_.uniformBufferStorage_->createUniformBufferBinding(
        declId, made->copy, UniformBufferStorage::DECLARATION_DEFAULTS);
    if (!binding)
        return nullptr;
    made->binding = *binding;
    // The generation the binding was made at: a drop between the look above and the binding makes
    // the copy one of the dropped declaration, released at the next look.
    made->generation = binding->getGeneration();
    slot = std::move(made);
    return &slot->binding;
}

void SharedConstantStorage::Context::releaseDroppedCopies() {
    const uint64_t dropped = storage_.uniformBufferStorage_->getRetiredCount();
    if (dropped == releasedAt_)
        return;
    releasedAt_ = dropped;
    for (std::size_t index = 0; index < sharedCopies_.size(); ++index) {
        std::unique_ptr<SharedCopy>& slot = sharedCopies_[index];
        if (slot != nullptr && !storage_.uniformBufferStorage_->isInUse(static_cast<int32_t>(index), slot->generation))
            slot.reset();
    }
}

std::size_t SharedConstantStorage::Context::getSharedCopyCount() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(sharedCopies_, [](const std::unique_ptr<SharedCopy>& slot) { return slot != nullptr; }));
}

void SharedConstantStorage::Context::updateSharedUniformBuffers(int32_t perType) {
    RQ_ASSERT(perType >= 0);
    // Blocks no live effect declares are neither walked nor copied, nor kept.
    storage_.dropRetiredItems();
    releaseDroppedCopies();
    std::shared_lock lock(storage_.lock_);
    // The host refreshes its every-frame type from the first frame on, possibly before any effect
    // has declared a shared block: a type without items has nothing to refresh.
    if (storage_.ubItems_.size() <= static_cast<std::size_t>(perType))
        return;
    int32_t previousDeclId = -1;
    ShaderParameterBuffer* copy = nullptr;
    for (const UBItem& item : storage_.ubItems_[static_cast<std::size_t>(perType)]) {
        if (item.declId != previousDeclId) {
            previousDeclId = item.declId;
            // An item of a declaration dropped since the pruning above feeds nothing.
            UniformBufferBinding* binding =
                storage_.uniformBufferStorage_->getGeneration(item.declId) == item.generation
                    ? getSharedUniformBufferBinding(item.declId)
                    : nullptr;
            copy = binding != nullptr ? binding->getShaderParameterBuffer() : nullptr;
        }
        // While the device has no buffer for the block there is nothing to bind; its copy is made
        // by the first refresh after the device returns.
        if (copy == nullptr)
            continue;
        const Constant value = getSharedConstant(item.handlerId);
        // A value longer than its member's space would run into the next member's bytes: only the
        // member's own bytes are written.
        const uint32_t size = std::min(value.size, item.dataUsedBytes);
        if (value.data != nullptr && size != 0)
            copy->copyIntoBuffer(ZQ::range_check_cast<int32_t>(item.offset), value.data, size);
    }
}

void SharedConstantStorage::Context::deleteManagedObjects() { sharedCopies_.clear(); }

} // namespace Xjfx
