#include "xjfx/shared_constant_storage.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "ari/types.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx_log.hpp"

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

namespace {
// Table numbers are never given twice in a process: a constant outliving its table names none of a
// later table made at the same address.
uint64_t nextTableNumber() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

SharedConstantStorage::SharedConstantStorage(UniformBufferStorage& uniformBufferStorage,
                                             const SharedConstantDecl* declarations)
    : uniformBufferStorage_(&uniformBufferStorage), number_(nextTableNumber()) {
    if (declarations == nullptr)
        return;
    for (const SharedConstantDecl* entry = declarations; entry->name != nullptr; ++entry)
        declEffectSemantic(entry->typeId, entry->name, entry->form);
}

SharedConstantStorage::~SharedConstantStorage() = default;

bool SharedConstantStorage::declEffectSemantic(uint32_t typeId, const char* name, ConstantForm form) {
    RQ_ASSERT(name);
    std::unique_lock lock(lock_);
    switch (registration_) {
    case Registration::Open:
        break;
    case Registration::Closed:
        XJFX_LOG_ERROR("Xjfx::SharedConstantStorage: the shared constant %s is registered after a render side sized "
                       "its values; it is refused\n",
                       name);
        return false;
    }
    if (semantics_.find(std::string_view(name)) != semantics_.end())
        return false;
    const int32_t handlerId = ZQ::range_check_cast<int32_t>(descsByHandlerId_.size());
    const auto inserted =
        semantics_.emplace(std::string(name), SemanticDesc{static_cast<int32_t>(typeId), handlerId, form}).first;
    descsByHandlerId_.push_back(&inserted->second);
    return true;
}

std::vector<ConstantForm> SharedConstantStorage::closeRegistration() {
    std::unique_lock lock(lock_);
    registration_ = Registration::Closed;
    std::vector<ConstantForm> forms;
    forms.reserve(descsByHandlerId_.size());
    for (const SemanticDesc* desc : descsByHandlerId_)
        forms.push_back(desc->form);
    return forms;
}

std::size_t SharedConstantStorage::getSemanticCount() const {
    std::shared_lock lock(lock_);
    return descsByHandlerId_.size();
}

int32_t SharedConstantStorage::findHandleId(std::string_view name) const {
    const auto found = semantics_.find(name);
    return found == semantics_.end() ? -1 : found->second.handlerId;
}

int32_t SharedConstantStorage::findHandleId(const char* name, ConstantForm use) const {
    if (name == nullptr)
        return -1;
    const auto found = semantics_.find(std::string_view(name));
    if (found == semantics_.end())
        return -1;
    return found->second.form == use ? found->second.handlerId : OTHER_FORM;
}

int32_t SharedConstantStorage::getSemanticHandleId(std::string_view name) const {
    std::shared_lock lock(lock_);
    return findHandleId(name);
}

int32_t SharedConstantStorage::getSemanticHandleId(const char* name) const {
    return name == nullptr ? -1 : getSemanticHandleId(std::string_view(name));
}

int32_t SharedConstantStorage::getSemanticHandleId(const char* name, ConstantForm use) const {
    std::shared_lock lock(lock_);
    return findHandleId(name, use);
}

SharedConstant SharedConstantStorage::constantNamed(std::string_view name) const {
    std::shared_lock lock(lock_);
    const auto found = semantics_.find(name);
    if (found == semantics_.end())
        return {};
    return SharedConstant(number_, found->second.handlerId, found->second.form);
}

std::vector<SharedConstant> SharedConstantStorage::constants() const {
    std::shared_lock lock(lock_);
    std::vector<SharedConstant> all;
    all.reserve(descsByHandlerId_.size());
    for (const SemanticDesc* desc : descsByHandlerId_)
        all.push_back(SharedConstant(number_, desc->handlerId, desc->form));
    return all;
}

const SharedConstantStorage::SemanticDesc& SharedConstantStorage::getSemanticDesc(int32_t handlerId) const {
    // The description stays where it is: registration adds entries and never moves or drops one.
    std::shared_lock lock(lock_);
    RQ_ASSERT(handlerId >= 0);
    RQ_ASSERT_TEXT(static_cast<std::size_t>(handlerId) < descsByHandlerId_.size(),
                   "size_t(handlerId) < descsByHandlerId_.size()");
    return *descsByHandlerId_[static_cast<std::size_t>(handlerId)];
}

Declaration SharedConstantStorage::registerSharedUB(const char* name, const char* stringPool,
                                                    const std::vector<UniformDescription>& uniforms,
                                                    const unsigned char* defaultData, uint32_t blockSize,
                                                    DeclarationSharePtr& share) {
    UniformBufferStorage::Declared declared =
        uniformBufferStorage_->declare(BlockUse::Shared, name, stringPool, uniforms, defaultData, blockSize);
    share = std::move(declared.share);
    if (declared.created)
        recordItems(declared.declaration, stringPool, uniforms, blockSize);
    return declared.declaration;
}

void SharedConstantStorage::recordItems(const Declaration& declaration, const char* stringPool,
                                        const std::vector<UniformDescription>& uniforms, uint32_t blockSize) {
    std::unique_lock lock(lock_);
    // Items of an earlier declaration of the index that were not pruned yet go first. A declaration
    // dropped before its items are recorded records none (a later one of its index may have).
    for (std::vector<UBItem>& items : ubItems_)
        std::erase_if(items, [&declaration](const UBItem& item) {
            return item.declaration.index() == declaration.index() &&
                   item.declaration.generation() < declaration.generation();
        });
    if (!uniformBufferStorage_->isInUse(declaration))
        return;
    for (const UniformDescription& uniform : uniforms) {
        if (uniform.semantic == UniformDescription::NO_STRING)
            continue;
        // Only a constant held as a value of the member's own size feeds it: the bytes of a view,
        // or of a value of another size, are never copied into a block.
        const int32_t handlerId = findHandleId(stringPool + uniform.semantic, ConstantForm::value(uniform.extent));
        if (handlerId < 0)
            continue;
        // A refresh writes the member's space at its offset in a copy of the block: a member that
        // does not lie inside the block is refused here, not met by the refresh.
        if (uint64_t{uniform.offset} + uniform.dataUsedBytes > blockSize) {
            XJFX_LOG_ERROR("Xjfx::SharedConstantStorage::registerSharedUB(): member %s at offset %u with %u bytes lies "
                           "outside its block of %u bytes; no constant feeds it\n",
                           stringPool + uniform.name, uniform.offset, uniform.dataUsedBytes, blockSize);
            continue;
        }
        const int32_t typeId = descsByHandlerId_[static_cast<std::size_t>(handlerId)]->typeId;
        RQ_ASSERT(typeId >= 0);
        if (ubItems_.size() < static_cast<std::size_t>(typeId) + 1)
            ubItems_.resize(static_cast<std::size_t>(typeId) + 1);
        ubItems_[static_cast<std::size_t>(typeId)].push_back(
            UBItem{declaration, uniform.offset, uniform.dataUsedBytes, handlerId});
    }
}

void SharedConstantStorage::dropRetiredItems() {
    if (uniformBufferStorage_->getRetiredCount() == prunedAt_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(lock_);
    // Read under the lock: a retirement after this read is pruned by the next look.
    const uint64_t retired = uniformBufferStorage_->getRetiredCount();
    for (std::vector<UBItem>& items : ubItems_)
        std::erase_if(items, [this](const UBItem& item) { return !uniformBufferStorage_->isInUse(item.declaration); });
    prunedAt_.store(retired, std::memory_order_release);
}

uint32_t SharedConstantStorage::getUniformBufferSize(const Declaration& declaration) const {
    // The block size of the declaration, which is the size of its buffer; it is known while the
    // device has no buffer too.
    return uniformBufferStorage_->getBlockSize(declaration);
}

std::size_t SharedConstantStorage::getUBItemCount(int32_t perType) const {
    std::shared_lock lock(lock_);
    return perType >= 0 && static_cast<std::size_t>(perType) < ubItems_.size()
               ? ubItems_[static_cast<std::size_t>(perType)].size()
               : 0;
}

SharedConstantStorage::Context::Context(SharedConstantStorage& storage) : storage_(storage) {
    // The table is closed from here on: the forms read now are the forms for the context's life.
    const std::vector<ConstantForm> forms = storage.closeRegistration();
    constants_ = std::vector<Slot>(forms.size());
    for (std::size_t id = 0; id < forms.size(); ++id)
        constants_[id].form = forms[id];
}

SharedConstantStorage::Context::~Context() = default;

const SharedConstantStorage::Context::Slot*
SharedConstantStorage::Context::readable(const SharedConstant& constant) const {
    if (constant.table() == storage_.number_ && !constant.isNone() &&
        static_cast<std::size_t>(constant.id()) < constants_.size())
        return &constants_[static_cast<std::size_t>(constant.id())];
    if (!foreignReadLogged_) {
        foreignReadLogged_ = true;
        XJFX_LOG_ERROR("Xjfx::SharedConstantStorage::Context: a read names %s %d, which is not one of this render "
                       "side's table of %zu constants; it reads empty, as does every such read\n",
                       constant.isNone() ? "no shared constant," : "the shared constant of another table",
                       constant.id(), constants_.size());
    }
    return nullptr;
}

void SharedConstantStorage::Context::empty(Slot& slot) {
    slot.value.resize(0);
    slot.shaderResourceView = nullptr;
    slot.unorderedAccessView = nullptr;
}

SharedConstantStorage::Context::Slot* SharedConstantStorage::Context::ownSlot(const SharedConstant& constant,
                                                                              const char* what) {
    // A constant of the context's table always lies inside it: the table never drops an entry, and
    // the context holds a slot for each entry there was when the table was closed.
    if (constant.table() == storage_.number_ && !constant.isNone() &&
        static_cast<std::size_t>(constant.id()) < constants_.size())
        return &constants_[static_cast<std::size_t>(constant.id())];
    if (!foreignLogged_) {
        foreignLogged_ = true;
        XJFX_LOG_ERROR("Xjfx::SharedConstantStorage::Context: %s names %s %d, which is not one of this render side's "
                       "table of %zu constants; it is refused, as is every such write\n",
                       what, constant.isNone() ? "no shared constant," : "the shared constant of another table",
                       constant.id(), constants_.size());
    }
    return nullptr;
}

SharedConstantStorage::Context::Slot* SharedConstantStorage::Context::writable(const SharedConstant& constant,
                                                                               ConstantForm use) {
    Slot* slot = ownSlot(constant, "a write");
    if (slot == nullptr)
        return nullptr;
    if (slot->form == use)
        return slot;
    if (!slot->refusalLogged) {
        slot->refusalLogged = true;
        XJFX_LOG_ERROR("Xjfx::SharedConstantStorage::Context: the shared constant %d is declared %s and is written "
                       "as %s; the write is refused and the constant left empty\n",
                       constant.id(), slot->form.describe().c_str(), use.describe().c_str());
    }
    empty(*slot);
    return nullptr;
}

bool SharedConstantStorage::Context::writeValue(const SharedConstant& constant, const void* bytes, std::size_t size) {
    RQ_ASSERT(bytes != nullptr || size == 0);
    // A size no value of the table has is written as one that cannot match: the largest.
    const uint32_t asked = size <= UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
    Slot* slot = writable(constant, ConstantForm::value(asked));
    if (slot == nullptr || asked != size)
        return false;
    slot->value.assign(bytes, size);
    return true;
}

bool SharedConstantStorage::Context::writeView(const SharedConstant& constant, ari::ShaderResourceView* view) {
    Slot* slot = writable(constant, ConstantForm::shaderResourceView());
    if (slot == nullptr)
        return false;
    slot->shaderResourceView = view;
    return true;
}

bool SharedConstantStorage::Context::writeView(const SharedConstant& constant, ari::UnorderedAccessView* view) {
    Slot* slot = writable(constant, ConstantForm::unorderedAccessView());
    if (slot == nullptr)
        return false;
    slot->unorderedAccessView = view;
    return true;
}

bool SharedConstantStorage::Context::update(const SharedConstant& constant, SemanticHandler& handler) {
    // A handler of another form is refused before it is asked; what it then produces is written
    // only when it has the size it declared.
    if (writable(constant, handler.form()) == nullptr)
        return false;
    produced_.resize(0);
    if (!handler.update(produced_))
        return false;
    return writeValue(constant, produced_.data(), produced_.size());
}

bool SharedConstantStorage::Context::clear(const SharedConstant& constant) {
    Slot* slot = ownSlot(constant, "emptying");
    if (slot == nullptr)
        return false;
    empty(*slot);
    return true;
}

SharedConstantStorage::Context::Constant SharedConstantStorage::Context::valueOf(const Slot& slot) {
    switch (slot.form.kind()) {
    case ConstantKind::Value:
        if (slot.value.empty())
            return {};
        return {slot.value.data(), ZQ::range_check_cast<uint32_t>(slot.value.size())};
    case ConstantKind::ShaderResourceView:
    case ConstantKind::UnorderedAccessView:
        return {};
    }
    return {};
}

SharedConstantStorage::Context::Constant
SharedConstantStorage::Context::getSharedConstant(const SharedConstant& constant) const {
    const Slot* slot = readable(constant);
    return slot != nullptr ? valueOf(*slot) : Constant{};
}

ari::ShaderResourceView* SharedConstantStorage::Context::getShaderResourceView(const SharedConstant& constant) const {
    const Slot* slot = readable(constant);
    if (slot == nullptr)
        return nullptr;
    switch (slot->form.kind()) {
    case ConstantKind::ShaderResourceView:
        return slot->shaderResourceView;
    case ConstantKind::Value:
    case ConstantKind::UnorderedAccessView:
        return nullptr;
    }
    return nullptr;
}

ari::UnorderedAccessView* SharedConstantStorage::Context::getUnorderedAccessView(const SharedConstant& constant) const {
    const Slot* slot = readable(constant);
    if (slot == nullptr)
        return nullptr;
    switch (slot->form.kind()) {
    case ConstantKind::UnorderedAccessView:
        return slot->unorderedAccessView;
    case ConstantKind::Value:
    case ConstantKind::ShaderResourceView:
        return nullptr;
    }
    return nullptr;
}

SharedConstantStorage::Context::SharedCopy::SharedCopy(uint32_t size, const Declaration& madeFor)
    : declaration(madeFor), bytes(std::make_unique_for_overwrite<unsigned char[]>(size)),
      copy(0u, true, ZQ::BufferPtr<unsigned char>(bytes.get(), size), VERSION_RANGE) {}

std::shared_ptr<UniformBufferBinding>
SharedConstantStorage::Context::getSharedUniformBufferBinding(const Declaration& declaration) {
    RQ_ASSERT(!declaration.isNone());
    const std::size_t index = static_cast<std::size_t>(declaration.index());
    // The binding shares the ownership of its copy.
    const auto bindingOf = [](const std::shared_ptr<SharedCopy>& held) {
        return std::shared_ptr<UniformBufferBinding>(held, &held->binding);
    };
    if (index < sharedCopies_.size() && sharedCopies_[index] != nullptr &&
        sharedCopies_[index]->declaration == declaration)
        return bindingOf(sharedCopies_[index]);
    // The size read here is the declaration's, or 0 once it is dropped or when another host's
    // storage made it; the maker finds the declaration again under its lock and makes no binding of
    // a dropped one, so a copy is never bound to a declaration it was not sized for.
    const uint32_t size = storage_.getUniformBufferSize(declaration);
    if (size == 0)
        return nullptr;
    if (index >= sharedCopies_.size())
        sharedCopies_.resize(index + 1);
    std::shared_ptr<SharedCopy>& slot = sharedCopies_[index];
    // A copy of another declaration of the index belongs to a dropped one: it goes.
    slot.reset();
    auto made = std::make_shared<SharedCopy>(size, declaration);
    // A shared block's copies start from the block's declared defaults, whichever effect reads it.
    std::optional<UniformBufferBinding> binding = storage_.uniformBufferStorage_->createUniformBufferBinding(
        declaration, made->copy, UniformBufferStorage::DECLARATION_DEFAULTS);
    if (!binding)
        return nullptr;
    made->binding = *binding;
    slot = std::move(made);
    return bindingOf(slot);
}

void SharedConstantStorage::Context::releaseDroppedCopies() {
    const uint64_t dropped = storage_.uniformBufferStorage_->getRetiredCount();
    if (dropped == releasedAt_)
        return;
    releasedAt_ = dropped;
    for (std::shared_ptr<SharedCopy>& slot : sharedCopies_) {
        if (slot != nullptr && !storage_.uniformBufferStorage_->isInUse(slot->declaration))
            slot.reset();
    }
}

std::size_t SharedConstantStorage::Context::getSharedCopyCount() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(sharedCopies_, [](const std::shared_ptr<SharedCopy>& slot) { return slot != nullptr; }));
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
    Declaration previous;
    std::shared_ptr<UniformBufferBinding> binding;
    ShaderParameterBuffer* copy = nullptr;
    for (const UBItem& item : storage_.ubItems_[static_cast<std::size_t>(perType)]) {
        if (item.declaration != previous) {
            previous = item.declaration;
            // The copy of the item's own declaration, made for it alone: an item of a declaration
            // dropped since the pruning above feeds nothing, and never another declaration's copy.
            binding = getSharedUniformBufferBinding(item.declaration);
            copy = binding != nullptr ? binding->getShaderParameterBuffer() : nullptr;
        }
        // While the device has no buffer for the block there is nothing to bind; its copy is made
        // by the first refresh after the device returns.
        if (copy == nullptr)
            continue;
        // The item's id was found in this storage's table, whose every entry the context holds.
        const Constant value = valueOf(constants_[static_cast<std::size_t>(item.handlerId)]);
        // A value longer than its member's space would run into the next member's bytes: only the
        // member's own bytes are written.
        const uint32_t size = std::min(value.size, item.dataUsedBytes);
        if (value.data != nullptr && size != 0)
            copy->copyIntoBuffer(ZQ::range_check_cast<int32_t>(item.offset), value.data, size);
    }
}

void SharedConstantStorage::Context::deleteManagedObjects() { sharedCopies_.clear(); }

} // namespace Xjfx
