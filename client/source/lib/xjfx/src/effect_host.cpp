// What loading asks of the effect's host: the shared constant ids of semantics, and the
// declarations of the effect's uniform blocks in the host's uniform buffer storage (its own blocks)
// or through the shared constant storage (shared blocks, whose members the host's constants feed).
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/status.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

// The type contents of all the uniform blocks of one file may take this many bytes per byte of the
// file. One block reaching every type of the file writes each type's numbers once (fewer bytes
// than its record) and its name once (the reader holds names to eight bytes per image byte), so
// any one block fits; what passes it is many blocks each reaching a long chain.
constexpr uint32_t TYPE_CONTENT_BYTES_PER_IMAGE_BYTE = 16;

// The members of a block as a declaration takes them: the buffer's variable records sorted by
// offset, each with the bytes it may use up to the next member's offset (the last one its full
// size). Both are cut at the end of the block: a shared constant is copied into at most these
// bytes, and a member of a shared buffer (whose offsets the format does not bound) must not take
// the copy past the block.
//
// The type content of each block counts against `contentBudget`, the file's budget for all its
// blocks: each block writes every type it reaches, so a file whose many blocks reach one long chain
// of types would otherwise keep keys of the blocks times the chain. False, with an ERROR, once the
// budget is spent: the file is refused.
bool memberDescriptions(const EffectImage& image, const TypeTable& types, uint32_t buffer, uint32_t blockSize,
                        std::size_t& contentBudget, std::vector<UniformDescription>& members) {
    const uint32_t count = image.uniformBuffer(buffer).variableCount;
    members.assign(count, UniformDescription{});
    for (uint32_t v = 0; v < count; ++v) {
        const ImageVariableRecord record = image.bufferVariable(buffer, v);
        members[v] = {0,
                      record.flags,
                      static_cast<uint32_t>(record.name),
                      record.semantic == NO_NAME ? UniformDescription::NO_STRING
                                                 : static_cast<uint32_t>(record.semantic),
                      record.type,
                      record.offset,
                      record.elements,
                      record.arrayStride,
                      static_cast<uint32_t>(record.annotationList),
                      0};
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const UniformDescription& a, const UniformDescription& b) { return a.offset < b.offset; });
    // One content for the whole block, each type it reaches written once, and each member's type
    // numbered in it: a content per member type would write the types a chain of structs reaches
    // once for every link, and grow with the square of the file.
    std::vector<uint32_t> roots(count);
    for (uint32_t i = 0; i < count; ++i)
        roots[i] = members[i].type;
    std::vector<uint32_t> numbers;
    std::string written;
    if (!types.contents(roots, contentBudget, written, numbers)) {
        XJFX_LOG_ERROR("Xjfx::Effect::init(): the types the uniform blocks reach, up to block %u, take more than "
                       "%u bytes for each of the %zu bytes of the effect image\n",
                       buffer, TYPE_CONTENT_BYTES_PER_IMAGE_BYTE, image.byteCount());
        return false;
    }
    contentBudget -= written.size();
    const auto content = std::make_shared<const std::string>(std::move(written));
    for (uint32_t i = 0; i < count; ++i) {
        UniformDescription& member = members[i];
        const uint64_t fullSize =
            (uint64_t{types.getType(member.type).elementSize} + member.arrayStride) * member.elements;
        member.typeContent = content;
        member.typeNumber = numbers[i];
        member.extent = static_cast<uint32_t>(std::min<uint64_t>(
            variableExtent(types.getType(member.type).elementSize, member.arrayStride, member.elements),
            std::numeric_limits<uint32_t>::max()));
        const uint64_t room = blockSize - std::min(blockSize, member.offset);
        uint64_t dataUsedBytes = fullSize;
        if (i + 1 < count) {
            // The image reader refuses overlapping variables.
            const uint64_t fullElemSize = fullSize - std::min<uint64_t>(fullSize, member.arrayStride);
            dataUsedBytes = members[i + 1].offset - member.offset;
            RQ_ASSERT_TEXT(dataUsedBytes >= fullElemSize, "dataUsedBytes >= fullElemSize && \"Expect no overlapping of "
                                                          "members.\"");
        }
        member.dataUsedBytes = static_cast<uint32_t>(std::min(dataUsedBytes, room));
    }
    return true;
}

} // namespace

int32_t Effect::hostSemanticId(const char* semantic, ConstantForm use, const char* user, int32_t& id) const {
    if (host_ == nullptr) {
        id = -1;
        return status::OK;
    }
    const SharedConstantStorage& storage = host_->getSharedConstantStorage();
    id = storage.getSemanticHandleId(semantic, use);
    if (id != SharedConstantStorage::OTHER_FORM)
        return status::OK;
    const ConstantForm held = storage.getSemanticDesc(storage.getSemanticHandleId(semantic)).form;
    XJFX_LOG_ERROR("Xjfx::Effect::init(): %s takes the shared constant %s as %s, which the host keeps as %s\n", user,
                   semantic, use.describe().c_str(), held.describe().c_str());
    return status::INVALID_DATA;
}

std::size_t Effect::typeContentBudget(const EffectImage& image) {
    return TYPE_CONTENT_BYTES_PER_IMAGE_BYTE * image.byteCount();
}

int32_t Effect::registerSharedBuffer(const EffectImage& image, uint32_t buffer, std::size_t& contentBudget) {
    UniformBufferDesc& desc = ubDescs_[buffer];
    const auto blockSize = static_cast<uint32_t>(desc.defaults.size());
    // A shared block of no bytes has nothing for a constant to feed nor a buffer to bind: no pass
    // that binds it could ever be drawn.
    if (blockSize == 0) {
        XJFX_LOG_ERROR("Xjfx::Effect::init(): the shared uniform buffer %s has no bytes\n",
                       poolText(image.uniformBuffer(buffer).name));
        return status::INVALID_DATA;
    }
    std::vector<UniformDescription> members;
    if (!memberDescriptions(image, typeTable_, buffer, blockSize, contentBudget, members))
        return status::INVALID_DATA;
    if (host_ == nullptr)
        return status::OK;
    const char* pool = reinterpret_cast<const char*>(stringPool_.data());
    // The host's constants feed the block's members: each member takes its constant in the form
    // the host declares, as the effect's own variables do.
    for (const UniformDescription& member : members) {
        if (member.semantic == UniformDescription::NO_STRING)
            continue;
        int32_t id = -1;
        const int32_t found =
            hostSemanticId(pool + member.semantic, ConstantForm::value(member.extent), pool + member.name, id);
        if (found != status::OK)
            return found;
    }
    DeclarationSharePtr& share = declarationShares_.emplace_back();
    const Declaration declaration = host_->getSharedConstantStorage().registerSharedUB(
        poolText(image.uniformBuffer(buffer).name), pool, members, desc.defaults.data(), blockSize, share);
    sharedUniformBuffers_.push_back({buffer, declaration});
    desc.sharedDeclaration = declaration;
    return status::OK;
}

int32_t Effect::declareBuffer(const EffectImage& image, uint32_t buffer, std::size_t& contentBudget) {
    if (host_ == nullptr)
        return status::OK;
    UniformBufferDesc& desc = ubDescs_[buffer];
    const auto blockSize = static_cast<uint32_t>(desc.defaults.size());
    std::vector<UniformDescription> members;
    if (!memberDescriptions(image, typeTable_, buffer, blockSize, contentBudget, members))
        return status::INVALID_DATA;
    const char* pool = reinterpret_cast<const char*>(stringPool_.data());
    UniformBufferStorage::Declared declared = host_->getUniformBufferStorage().declare(
        BlockUse::Own, poolText(image.uniformBuffer(buffer).name), pool, members, desc.defaults.data(), blockSize);
    desc.declaration = declared.declaration;
    // The effect's bindings start from its own defaults: nothing else is derived from the
    // declaration.
    declarationShares_.push_back(std::move(declared.share));
    return status::OK;
}

} // namespace Xjfx
