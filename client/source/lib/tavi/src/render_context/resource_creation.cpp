// The render context as the factory of every GPU resource: the creators, the compatibility check
// of bind type and pool, the level chains of textures and the table of render command contexts.
#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "ari/device/interface.hpp"
#include "ari/frame_buffer.hpp"
#include "ari/texture_contents.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "ending_deletions.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"
#include "tavi/resources/level_chain.hpp"
#include "tavi_log.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

// The pool value the accounting hook receives from the creators that do not pass their own.
constexpr uint32_t OTHER_RESOURCE_POOL = 2;

// The log location comes from two places: __FILE__ names this source file, while function and line
// are handed in, so a call passes its own __func__ and __LINE__. The arguments go by value into a
// printf-style format and must match its specifiers, which is why enum values are turned into
// uint32_t before they are logged.
template <class... Args>
void logError(const char* function, int line, const char* format, Args... args) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, line, function, "Tavi"}, ZQ::LogLevel::ERROR, format,
                  args...);
}

// Flags as plain numbers, for the mask test in bindPoolAndUsageAreCompatible, for the %08x
// specifiers of the log and for the pool argument of addResourceAllocation.
uint32_t bits(ari::BindType bindType) { return static_cast<uint32_t>(bindType); }
uint32_t bits(ari::Pool pool) { return static_cast<uint32_t>(pool); }

// A texture may be created without a label; its constructor then gets an empty string instead of
// null. The creators of buffers, samplers, shaders and views hand their label on as it came.
const char* textureLabel(const char* label) { return label != nullptr ? label : ""; }

// The levels of a full chain, by the one rule of a chain's length.
uint32_t fullChainLength(uint32_t width, uint32_t height) {
    // A size of 0 x 0 has no level at all. It has to be answered before the clamp below, which
    // would turn it into 1 x 1. A single extent of 0 counts as 1, so 256 x 0 is measured as 256 x
    // 1.
    if (width == 0 && height == 0)
        return 0;
    // The depth is given as 1, so the depth of a volume adds no levels: 4 x 4 x 16 gets the same
    // chain length as 4 x 4.
    return LevelChain::fullLength({std::max(width, 1u), std::max(height, 1u), 1});
}

// Fills in what all levels of a texture share. The extents are left for the caller to set per
// level, and constructTexture sets the multisample fields on top.
ari::SurfaceDesc baseDesc(ari::ResourceType type, ari::ResourceFormat format, ari::UsageFlags usage,
                          ari::BindType bindType, ari::Pool pool) {
    ari::SurfaceDesc desc;
    desc.format_ = format;
    desc.type_ = type;
    desc.usage_ = usage;
    desc.bindType_ = bindType;
    desc.pool_ = pool;
    return desc;
}

// The levels of a 2-D (depth 1) or volume texture: extents halved per level and at least 1; a
// level whose width and height are both 0 before that is fatal with `emptyLevelText`.
std::vector<ari::SurfaceDesc> levelChain(ari::ResourceType type, ari::ResourceFormat format, ari::UsageFlags usage,
                                         ari::BindType bindType, ari::Pool pool, uint32_t width, uint32_t height,
                                         uint32_t depth, uint32_t numLevels, const char* emptyLevelText) {
    // Zero levels asks for the full chain. For a texture of 0 x 0 that is again 0, so the loop
    // does not run, its check is not reached and the result is empty.
    if (numLevels == 0) {
        numLevels = fullChainLength(width, height);
    }
    // The running extents are kept unclamped beside the stored ones, because a clamped extent
    // could no longer show that the chain has run out.
    std::vector<ari::SurfaceDesc> levels;
    uint32_t curWidth = width;
    uint32_t curHeight = height;
    uint32_t curDepth = depth;
    for (uint32_t level = 0; level < numLevels; ++level) {
        // With 8 x 2 and four levels the running extents are 8 x 2, 4 x 1, 2 x 0 and 1 x 0, stored
        // as 8 x 2, 4 x 1, 2 x 1 and 1 x 1. A fifth level would find 0 x 0 and fail here. One
        // extent may reach 0 before the other, so the test needs just one of them above 0.
        RQ_ASSERT_TEXT((curWidth > 0) || (curHeight > 0), emptyLevelText);
        // The reference points into the vector and holds until the next emplace_back, which may
        // move the elements. The level is therefore filled within the same pass.
        ari::SurfaceDesc& desc = levels.emplace_back(baseDesc(type, format, usage, bindType, pool));
        desc.width_ = std::max(curWidth, 1u);
        desc.height_ = std::max(curHeight, 1u);
        // The depth may run down to 0 before the chain ends, as the check above does not look at
        // it. A 2-D texture starts with 1 and is raised back to 1 from its second level on; a
        // volume 2 deep gets 2, 1, 1 and so on.
        desc.depth_ = std::max(curDepth, 1u);
        curWidth >>= 1;
        curHeight >>= 1;
        curDepth >>= 1;
    }
    return levels;
}

// The process-wide table of render command contexts, one slot per context index.
std::atomic<RenderCommandContext*> s_renderCommandContexts[MAX_RENDER_COMMAND_CONTEXTS];

// Takes a render command context out of the process-wide table and destroys it.
void destroyRenderCommandContext(RenderCommandContext* renderCmdCtx) {
    RQ_ASSERT(renderCmdCtx);
    // The id indexes the table below, so it is checked against the table's size first.
    RQ_ASSERT(renderCmdCtx->id() < MAX_RENDER_COMMAND_CONTEXTS);
    // A copy, because a failed compare_exchange_strong overwrites its expected value with what the
    // slot held; the pointer to delete must stay intact.
    RenderCommandContext* expected = renderCmdCtx;
    // The slot is cleared just if it still holds this very context, so another one registered
    // under the same index is not wiped out. It happens before the delete, so that the table does
    // not go on naming a destroyed object.
    const bool wasReset = s_renderCommandContexts[renderCmdCtx->id()].compare_exchange_strong(expected, nullptr);
    RQ_ASSERT(wasReset);
    delete renderCmdCtx;
}

} // namespace

// Gives up a resource by the first of three ways that applies: the running render context, then
// one whose end has begun, then a plain delete. The order matters, because recorded commands may
// still name the object, and only the first two ways leave its deletion to a context that knows of
// them.
void RenderContextDeleter::operator()(ari::Resource* resource) const {
    // A shared owner calls its deleter for a null pointer too.
    if (resource == nullptr) {
        return;
    }
    // The borrowed use is declared in the condition and so lives until the if statement ends,
    // which spans the deleteResource call. The deletion belongs to the context from here on, and
    // returning keeps the later ways from taking the same pointer again.
    if (const RenderContextUse context = borrowRenderContext()) {
        context->deleteResource(resource);
        return;
    }
    // A context whose end has begun still takes it into its queues until that end has run its
    // last list: commands recorded before may name the object.
    if (handToEndingRenderContext(resource)) {
        return;
    }
    // No render context: the device that made the resource has gone with it.
    delete resource;
}

// Both ways end in destroyRenderCommandContext; the one through the render context adds its guard.
// The table is process-wide, so the slot can be cleared without a render context, and unlike a
// resource the object is not offered to a context whose end has begun.
void RenderContextDeleter::operator()(RenderCommandContext* context) const {
    if (const RenderContextUse renderContext = borrowRenderContext()) {
        renderContext->deleteRenderCommandContext(context);
        return;
    }
    destroyRenderCommandContext(context);
}

// Settles from one reading of the state whether a creator has a device to ask, and returns that
// state along with the device. The creators form their answer from the returned state and do not
// read it again, so decision and answer agree even when the state changes during the creation. A
// null device means that the creator has to stop before it makes its object.
RenderContext::Creating RenderContext::creatingDevice() {
    // The released device's objects are made again only by the creation walk: nothing made
    // meanwhile would be known to the walks.
    const DeviceState state = deviceState();
    // LOST is the one state with an effect here; whether there is a device to hand out is settled
    // by takesCreations in the return. The states are listed without a default, so a compiler that
    // warns about unhandled enumerators points here when a state is added.
    switch (state) {
    case DeviceState::LOST:
        // What is refused now is made by the re-creation: the loss stays until it has run.
        keepLossForRecreation();
        break;
    case DeviceState::NOT_STARTED:
        // No device to create on: nothing is handed on, and the device made no objects.
    case DeviceState::NOT_CREATED:
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::RESET_FAILED:
    case DeviceState::RECREATION_FAILED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        break;
    }
    // The submission is dereferenced just when the state takes creations, so a context without one
    // gets null instead of a null dereference, provided takesCreations refuses that state. The
    // interface stays owned by the submission; creators use it for the one call and do not keep
    // it.
    return {takesCreations(state) ? &gpuDeviceSubmission_->getFreeThreadInterface() : nullptr, state};
}

// Storing true again changes nothing, so creatingDevice and refusalReported may both note the same
// loss, in any order.
void RenderContext::keepLossForRecreation() { lossKeptForRecreation_.store(true); }

// Judges by the state alone and so has two outcomes: REFUSED does not come from here but from
// refusalReported, after a device has turned an object down. The creators also use it for their
// success, with the state from creatingDevice.
Xjfx::DeviceAnswer RenderContext::answerOf(DeviceState handedIn) {
    return makesObjects(handedIn) ? Xjfx::DeviceAnswer::MAKES_OBJECTS : Xjfx::DeviceAnswer::MAKES_NONE;
}

// Called after a device call has failed, with the state in which the creation was decided. The
// outcome is MAKES_NONE or REFUSED, not MAKES_OBJECTS, and createGraphicsPipelineState relies on
// that difference when it decides whether to keep its object.
Xjfx::DeviceAnswer RenderContext::refusalOf(ari::device::FreeThreadInterface& device, DeviceState handedIn,
                                            const char* what) {
    // A creation handed to a device that made no objects is refused for that reason. One refused by
    // a device that made objects and reports the loss that made it refuse waits for the
    // re-creation, which the kept loss brings; without a loss the device refused this object (its
    // memory exhausted, a limit): an error, and the holder records it. The render context's state is
    // not read again: it may have moved on (a release begun, a creation walk ended) since the
    // creation was decided.
    switch (answerOf(handedIn)) {
    // The device's status is not asked in this case, and the loss is not marked here either.
    case Xjfx::DeviceAnswer::MAKES_NONE:
        return Xjfx::DeviceAnswer::MAKES_NONE;
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
    // answerOf does not return REFUSED; the label is there so that the switch covers the whole
    // enumeration.
    case Xjfx::DeviceAnswer::REFUSED:
        break;
    }
    // The status is read after the failed call, so a loss that made the device refuse shows in it.
    return refusalReported(device.getDeviceStatus(), what);
}

// Tells a loss from a real refusal by the device's status. A failing status keeps the loss and
// gives MAKES_NONE, without an error in the log; a good status means that the device works and
// turned down this one object, which is logged and gives REFUSED.
Xjfx::DeviceAnswer RenderContext::refusalReported(ari::OpStatus deviceStatus, const char* what) {
    if (!ari::success(deviceStatus)) {
        keepLossForRecreation();
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    // The logged function and line are those of this method for whichever creator failed, so the
    // text in what is the part that tells the creations apart.
    logError(__func__, __LINE__, "The device refused to create %s without a loss; it is not made.\n", what);
    return Xjfx::DeviceAnswer::REFUSED;
}

// Stamps the resource with this render context's number as its maker. The creators below call it
// after constructing the object and before the device is asked, so an object the device then
// refuses carries the number too. The context has to be initialized and hold its submission by
// then.
void RenderContext::addResourceAllocation(ari::Resource& resource, uint32_t) {
    RQ_ASSERT(isInitialized());
    RQ_ASSERT(gpuDeviceSubmission_);
    resource.setMaker(number_);
}

// Unlike addResourceAllocation this does not assert that the context is initialized, since
// releases go on after that has ended.
void RenderContext::subtractResourceAllocation(const ari::Resource&) {
    // Released by the deletion queues, whose last list the shut-down runs after it has marked the
    // context not started.
    RQ_ASSERT(gpuDeviceSubmission_);
}

// Checks run from the resource type to the bind type and then to the pool, and the first one that
// fails logs its reason and gives false. The callers in this code wrap the call in an assertion,
// so a bad combination counts as a caller's error and not as a device's answer. The usage takes no
// part in the decision.
bool RenderContext::bindPoolAndUsageAreCompatible(ari::ResourceType resourceType, ari::BindType bindType,
                                                  ari::Pool pool, ari::UsageFlags) {
    ZQ_GUARD;
    uint32_t mask = 0;
    switch (resourceType) {
    case ari::ResourceType::TEXTURE:
    case ari::ResourceType::CUBETEXTURE:
        mask = 0xFFFFFF97u; // all but SHADER_RESOURCE, RENDER_TARGET and DEPTH_STENCIL
        break;
    case ari::ResourceType::BUFFER:
        mask = 0xFFFFFFF8u; // all but VERTEX_BUFFER, INDEX_BUFFER and UNIFORM_BUFFER
        break;
    default:
        // Any type without a mask above ends here, volume textures among them; createVolumeTexture
        // does not run this check.
        logError(__func__, __LINE__, "Unexpected resource type (%08x).\n", static_cast<uint32_t>(resourceType));
        return false;
    }
    // Only a bind type with every bit of the mask is refused, so in practice every bind type
    // passes; a stricter test would refuse the unordered-access textures callers make.
    if (ZQ::containsAllFlags(bits(bindType), mask)) {
        logError(__func__, __LINE__, "Invalid bind type for resource. ResourceType=%08x bindType=%08x.\n",
                 static_cast<uint32_t>(resourceType), bits(bindType));
        return false;
    }
    // A staging resource may have no bind flag at all: STAGING with BindType::NONE passes, as in
    // the copy that createResILImage makes, while STAGING with SHADER_RESOURCE is refused.
    if (pool == ari::Pool::STAGING && ZQ::hasAnyFlags(bindType)) {
        logError(__func__, __LINE__,
                 "SystemMem and Scratch pool resources aren't bindable. Pool=0x%08x, bindType=0x%08x.\n", bits(pool),
                 bits(bindType));
        return false;
    }
    const bool renderTarget = ZQ::containsAnyFlags(bindType, ari::BindType::RENDER_TARGET);
    const bool depthStencil = ZQ::containsAnyFlags(bindType, ari::BindType::DEPTH_STENCIL);
    // With both flags excluded here, createMultiSampledTexture can pick the device call by the
    // render target flag alone.
    if (renderTarget && depthStencil) {
        logError(__func__, __LINE__,
                 "A resource cannot have both render target and depth-stencil bindings. Pool=0x%08x, "
                 "bindType=0x%08x.\n",
                 bits(pool), bits(bindType));
        return false;
    }
    // RENDER_TARGET with DYNAMIC is refused, and so is DEPTH_STENCIL with MANAGED. The pool test
    // comes after the staging one, so a render target in the STAGING pool is reported with the
    // staging message.
    if ((renderTarget || depthStencil) && pool != ari::Pool::GPU_READ_WRITE) {
        logError(__func__, __LINE__,
                 "Render targets and depth-stencil must be in the GPU_READ_WRITE pool. Pool=0x%08x, "
                 "bindType=0x%08x.\n",
                 bits(pool), bits(bindType));
        return false;
    }
    return true;
}

bool RenderContext::bindPoolAndUsageAreCompatible(const ari::SurfaceDesc& desc) {
    return bindPoolAndUsageAreCompatible(desc.type_, desc.bindType_, desc.pool_, desc.usage_);
}

// Takes the lists by value and moves them into the declaration. It does not go through
// creatingDevice: the device is asked whatever the state is, and a success is answered with
// MAKES_OBJECTS for the same reason.
Creation<ari::VertexDeclaration> RenderContext::createVertexDeclaration(ari::VertexElementList vertexElements,
                                                                        ari::StreamInfoList streamInfos,
                                                                        const char* name) {
    ZQ_GUARD;
    // The emptiness check has to come first, because back() of an empty list is undefined. The
    // terminator must be part of the list the caller hands in; it is not appended here.
    RQ_ASSERT(!vertexElements.empty());
    RQ_ASSERT(vertexElements.back() == ari::VERTEXELEMENT_TERMINATOR);
    VertexDeclarationPtr declaration(
        new ari::VertexDeclaration(std::move(vertexElements), std::move(streamInfos), name));
    addResourceAllocation(*declaration, OTHER_RESOURCE_POOL);
    // A declaration belongs to no walk: it is asked of the device in every state and kept across
    // them, so only the device's own report judges a refusal.
    if (!ari::success(createDeviceVertexDeclaration(*declaration, name))) {
        const Xjfx::DeviceAnswer refusal = refusalReported(getDeviceStatus(), "a vertex declaration");
        return {nullptr, refusal};
    }
    return {std::move(declaration), Xjfx::DeviceAnswer::MAKES_OBJECTS};
}

// The pattern of most creators here: get device and state from creatingDevice, stop if there is no
// device, construct the object, stamp it, then let the device make its side of it. The returned
// pointer is null unless the device call succeeded, and the answer beside it says why.
Creation<ari::Buffer> RenderContext::createBuffer(const void* initialData, uint32_t sizeInBytes, ari::UsageFlags usage,
                                                  ari::BindType bindType, ari::Pool pool,
                                                  ari::BufferSpecialFlags specialFlags, uint32_t structuredViewStride,
                                                  uint32_t indexElementSize, const char* label) {
    ZQ_GUARD;
    // The combination is checked before the state is read, so a wrong one shows even while there
    // is no device to create on.
    RQ_ASSERT_TEXT(bindPoolAndUsageAreCompatible(ari::ResourceType::BUFFER, bindType, pool, usage),
                   "bindPoolAndUsageAreCompatible( ari::ResourceType::BUFFER, bindType, pool, usage )");
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    ResourcePtr<ari::Buffer> buffer(new ari::Buffer(sizeInBytes, bindType, pool, usage, specialFlags,
                                                    structuredViewStride, indexElementSize, label));
    addResourceAllocation(*buffer, bits(pool));
    // The description lives on the stack and names the caller's bytes without copying them, so
    // both have to last through the createBuffer call below.
    const ari::device::InitialData data{initialData, sizeInBytes, 0, 0};
    // Without initial data the device gets a null pointer, not a description whose data is null.
    if (!ari::success(device->createBuffer(buffer.get(), initialData != nullptr ? &data : nullptr))) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a buffer");
        return {nullptr, refusal};
    }
    return {std::move(buffer), answerOf(creating.state)};
}

// Type, pool and usage are fixed, so there is no combination to check: a uniform buffer here is in
// the DYNAMIC pool and written by the CPU. The rest goes as in createBuffer.
Creation<ari::Buffer> RenderContext::createUniformBuffer(const void* initialData, uint32_t sizeInBytes,
                                                         const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    ResourcePtr<ari::Buffer> buffer(new ari::Buffer(sizeInBytes, ari::BindType::UNIFORM_BUFFER, ari::Pool::DYNAMIC,
                                                    ari::UsageFlags::CPU_WRITE, ari::BufferSpecialFlags::NONE, 0, 0,
                                                    label));
    addResourceAllocation(*buffer, 1);
    const ari::device::InitialData data{initialData, sizeInBytes, 0, 0};
    if (!ari::success(device->createBuffer(buffer.get(), initialData != nullptr ? &data : nullptr))) {
        return {nullptr, refusalOf(*device, creating.state, "a uniform buffer")};
    }
    return {std::move(buffer), answerOf(creating.state)};
}

// The answer belongs to the adapter output that is selected at the time of the call, so it is read
// again per texture and not kept.
bool RenderContext::texturesNeedTwoStepInitialData(ari::device::FreeThreadInterface& device) {
    return device.getDeviceInfo(static_cast<uint32_t>(device.getSelectedAdapterOutput()))
        .gpuTexturesNeedStagingInitialData_;
}

// Shared last step of createTexture, createCubeTexture and createVolumeTexture. The texture is
// passed by reference and reset when it could not be made, so the caller can return it as it is,
// together with the answer. It must be non-null on entry and already carry its levels.
Xjfx::DeviceAnswer RenderContext::createDeviceTexture(ari::device::FreeThreadInterface& device, DeviceState handedIn,
                                                      ResourcePtr<ari::Texture>& texture,
                                                      const TextureInitialDataView& initialData,
                                                      TwoStepInitialData twoStepRule, const char* what) {
    // The device is handed contents only as checked against the texture's levels: boxes that do
    // not fit it are refused here, and the texture is not made.
    std::optional<ari::TextureContents> contents;
    // Without initial data the contents stay empty, so the fit is not checked and the device gets
    // null further down.
    if (!initialData.empty()) {
        ari::TextureContents::Refusal refusal;
        contents = ari::TextureContents::of(*texture, initialData, refusal);
        if (!contents) {
            logError(__func__, __LINE__,
                     "The initial data of a texture of %u levels x %u sets does not fit it: %s (record %llu of "
                     "%zu). The texture is not created.\n",
                     texture->getLevelCount(), texture->getNumSets(), refusal.why,
                     static_cast<unsigned long long>(refusal.record), initialData.size());
            texture.reset();
            // The device was not asked, so the answer is the one for the state and not REFUSED. A
            // null texture together with MAKES_OBJECTS therefore points to contents that did not
            // fit.
            return answerOf(handedIn);
        }
    }
    // A device that fills GPU cube and volume textures through a temporary staging resource gets
    // no contents, and such a device is then refused.
    const ari::Pool pool = texture->getBaseLevelDesc().pool_;
    // The other pools, such as DYNAMIC and STAGING, do not fall under the two-step rule whatever
    // the device reports.
    const bool gpuPool =
        pool == ari::Pool::GPU_READ_ONLY || pool == ari::Pool::GPU_READ_WRITE || pool == ari::Pool::MANAGED;
    bool twoSteps = false;
    switch (twoStepRule) {
    case TwoStepInitialData::REFUSED:
        // The conditions short-circuit: the device's information is fetched just for a texture
        // that has contents and lies in a GPU pool. Cube and volume textures come with this rule,
        // 2-D textures with NOT_ASKED.
        twoSteps = contents && gpuPool && texturesNeedTwoStepInitialData(device);
        break;
    case TwoStepInitialData::NOT_ASKED:
        break;
    }
    // The pointer leads into the local optional, which therefore has to outlive the call. When two
    // steps would be needed the texture is created without its contents, and the assertion below
    // then reports it.
    if (!ari::success(device.createTexture(texture.get(), contents && !twoSteps ? &*contents : nullptr))) {
        texture.reset();
        return refusalOf(device, handedIn, what);
    }
    if (twoSteps) {
        RQ_ASSERT_TEXT(false, "false && \"Support for creating GPU textures in two steps with temporary staging "
                              "resource\t\t\t(only required by legacy APIs) was dropped\"");
    }
    return answerOf(handedIn);
}

// Makes a 2-D texture or an array of them; numLevels 0 asks for the full chain. The levels are
// described here in full, and the device gets the finished texture instead of single sizes.
Creation<ari::Texture> RenderContext::createTexture(const TextureInitialDataView& initialData, uint32_t width,
                                                    uint32_t height, uint32_t numLevels, uint32_t arraySize,
                                                    ari::UsageFlags usage, ari::BindType bindType,
                                                    ari::ResourceFormat format, ari::Pool pool, const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    std::vector<ari::SurfaceDesc> levels = levelChain(ari::ResourceType::TEXTURE, format, usage, bindType, pool, width,
                                                      height, 1, numLevels, "(curWidth > 0) || (curHeight > 0)");
    ResourcePtr<ari::Texture> result(
        new ari::Texture(ari::ResourceType::TEXTURE, std::move(levels), arraySize, textureLabel(label)));
    // The base level stands for the whole chain, as all levels carry the same type, bind type and
    // pool.
    RQ_ASSERT_TEXT(bindPoolAndUsageAreCompatible(result->getBaseLevelDesc()),
                   "bindPoolAndUsageAreCompatible( result->getBaseLevelDesc() )");
    addResourceAllocation(*result, bits(pool));
    // The answer is taken in a statement of its own because the call may reset result. Inside the
    // braces of the return the move of result would come first, and the device would be handed
    // what is left of it.
    const Xjfx::DeviceAnswer made =
        createDeviceTexture(*device, creating.state, result, initialData, TwoStepInitialData::NOT_ASKED, "a texture");
    return {std::move(result), made};
}

// Makes a texture of one level and one array element from an image's pixels by describing them as
// a single box for the general overload. The pixels are not converted, so their size has to match
// the format.
Creation<ari::Texture> RenderContext::createTexture(ZQ::ResILImage* image, ari::UsageFlags usage,
                                                    ari::BindType bindType, ari::ResourceFormat format,
                                                    ari::Pool pool) {
    ZQ_GUARD;
    RQ_ASSERT(image);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
    image->getDimensions(width, height, bytesPerPixel);
    // The device reads the pixels as texels of `format`: a texel of another size than the image's
    // pixel would take the image's bytes for other texels than the ones they are.
    if (ari::isCompressedFormat(format) || uint64_t{ari::getBitsPerPixel(format)} != uint64_t{bytesPerPixel} * 8) {
        logError(__func__, __LINE__,
                 "An image of %u bytes per pixel cannot fill a texture of format %u. The texture is not created.\n",
                 bytesPerPixel, static_cast<uint32_t>(format));
        // No device call was made, so the answer reflects the present state alone.
        return {nullptr, answerOf(deviceState())};
    }
    // The image's pixels, as many bytes as it holds: the texture's check counts the rows the
    // device reads against them.
    const uint64_t rowPitch = static_cast<uint64_t>(bytesPerPixel) * width;
    // Names the image's memory without copying it. The box is a local that the view below points
    // to, which holds because the creation is finished when the call returns.
    const ari::LockedTextureBox box{image->getData(), image->getDataSize(), rowPitch, 0};
    return createTexture(TextureInitialDataView(&box, 1), width, height, 1, 1, usage, bindType, format, pool, "");
}

// Describes one face's chain; the faces are square, so one edge length serves as width and height.
// Contents fall under the two-step rule here, unlike in createTexture.
Creation<ari::Texture> RenderContext::createCubeTexture(const TextureInitialDataView& initialData, uint32_t edgeLength,
                                                        uint32_t numLevels, uint32_t arraySize, ari::UsageFlags usage,
                                                        ari::BindType bindType, ari::ResourceFormat format,
                                                        ari::Pool pool, const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    if (numLevels == 0) {
        numLevels = fullChainLength(edgeLength, edgeLength);
    }
    std::vector<ari::SurfaceDesc> levels;
    uint32_t curDimension = edgeLength;
    for (uint32_t level = 0; level < numLevels; ++level) {
        // Width and height shrink together, so no clamp is needed as in levelChain: an edge of 4
        // gives 4, 2 and 1, and a fourth level would find 0 and fail here.
        RQ_ASSERT(curDimension > 0);
        ari::SurfaceDesc& desc =
            levels.emplace_back(baseDesc(ari::ResourceType::CUBETEXTURE, format, usage, bindType, pool));
        desc.width_ = curDimension;
        desc.height_ = curDimension;
        desc.depth_ = 1;
        curDimension >>= 1;
    }
    ResourcePtr<ari::Texture> result(
        new ari::Texture(ari::ResourceType::CUBETEXTURE, std::move(levels), arraySize, textureLabel(label)));
    RQ_ASSERT_TEXT(!result || bindPoolAndUsageAreCompatible(result->getLevelDesc(0)),
                   "!result || bindPoolAndUsageAreCompatible( result->getLevelDesc( 0 ) )");
    addResourceAllocation(*result, bits(pool));
    const Xjfx::DeviceAnswer made = createDeviceTexture(*device, creating.state, result, initialData,
                                                        TwoStepInitialData::REFUSED, "a cube texture");
    return {std::move(result), made};
}

// The one texture creator with a depth that shrinks along the chain. The chain's length follows
// width and height, and the two-step rule applies to its contents as it does for cube textures.
Creation<ari::Texture> RenderContext::createVolumeTexture(const TextureInitialDataView& initialData, uint32_t width,
                                                          uint32_t height, uint32_t depth, uint32_t numLevels,
                                                          uint32_t arraySize, ari::UsageFlags usage,
                                                          ari::BindType bindType, ari::ResourceFormat format,
                                                          ari::Pool pool, const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    std::vector<ari::SurfaceDesc> levels =
        levelChain(ari::ResourceType::VOLUMETEXTURE, format, usage, bindType, pool, width, height, depth, numLevels,
                   "( curWidth > 0 ) || ( curHeight > 0 )");
    ResourcePtr<ari::Texture> result(
        new ari::Texture(ari::ResourceType::VOLUMETEXTURE, std::move(levels), arraySize, textureLabel(label)));
    addResourceAllocation(*result, bits(pool));
    const Xjfx::DeviceAnswer made = createDeviceTexture(*device, creating.state, result, initialData,
                                                        TwoStepInitialData::REFUSED, "a volume texture");
    return {std::move(result), made};
}

// Builds the texture object of a multisampled target without asking the device, and hands the raw
// pointer to the caller to own. It has exactly one level, and the pool is fixed to GPU_READ_WRITE,
// the one that bindPoolAndUsageAreCompatible accepts for render targets and depth-stencils.
ari::Texture* RenderContext::constructTexture(uint32_t width, uint32_t height, uint32_t arraySize,
                                              ari::BindType bindType, ari::ResourceFormat format,
                                              ari::MultisampleType multiSampleType, uint32_t multiSampleQuality,
                                              const char* label) {
    ari::SurfaceDesc levelDesc =
        baseDesc(ari::ResourceType::TEXTURE, format, ari::UsageFlags::NONE, bindType, ari::Pool::GPU_READ_WRITE);
    levelDesc.multiSampleType_ = multiSampleType;
    levelDesc.multiSampleQuality_ = multiSampleQuality;
    levelDesc.width_ = width;
    levelDesc.height_ = height;
    levelDesc.depth_ = 1;
    RQ_ASSERT_TEXT(bindPoolAndUsageAreCompatible(levelDesc), "bindPoolAndUsageAreCompatible( levelDesc )");
    return new ari::Texture(ari::ResourceType::TEXTURE, {levelDesc}, arraySize, label);
}

// The bind type has to name a render target or a depth-stencil, as it selects the device call.
// Both at once fail the compatibility check in constructTexture, before the device is reached.
Creation<ari::Texture> RenderContext::createMultiSampledTexture(uint32_t width, uint32_t height, uint32_t arraySize,
                                                                ari::BindType bindType, ari::ResourceFormat format,
                                                                ari::MultisampleType multiSampleType,
                                                                uint32_t multiSampleQuality, uint8_t flag,
                                                                const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    const bool renderTarget = ZQ::containsAnyFlags(bindType, ari::BindType::RENDER_TARGET);
    RQ_ASSERT_TEXT(ZQ::containsAnyFlags(bindType, ari::BindType::DEPTH_STENCIL) || renderTarget,
                   "ZQ::containsAnyFlags(bindType, ari::BindType::DEPTH_STENCIL) || "
                   "ZQ::containsAnyFlags(bindType, ari::BindType::RENDER_TARGET)");
    ResourcePtr<ari::Texture> result(constructTexture(width, height, arraySize, bindType, format, multiSampleType,
                                                      multiSampleQuality, textureLabel(label)));
    addResourceAllocation(*result, 1);
    // The flag goes to the depth-stencil call alone; for a render target it has no effect.
    const ari::OpStatus status = renderTarget ? device->createMultiSampledRenderTarget(result.get(), false)
                                              : device->createMultiSampledDepthStencil(result.get(), flag);
    if (!ari::success(status)) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a multisampled texture");
        return {nullptr, refusal};
    }
    return {std::move(result), answerOf(creating.state)};
}

// Both limits are passed on as signed values, so a maxMipLevel of 0xFFFFFFFF reaches the sampler
// state as -1.
Creation<ari::SamplerState> RenderContext::createSampler(uint8_t addressU, uint8_t addressV, uint8_t addressW,
                                                         uint32_t borderColor, ari::SamplerFilterType magFilter,
                                                         ari::SamplerFilterType minFilter,
                                                         ari::SamplerFilterType mipFilter, float mipMapLODBias,
                                                         uint32_t maxMipLevel, uint32_t maxAnisotropy,
                                                         uint8_t comparisonFunc, const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    ResourcePtr<ari::SamplerState> sampler(new ari::SamplerState(
        addressU, addressV, addressW, borderColor, magFilter, minFilter, mipFilter, mipMapLODBias,
        static_cast<int32_t>(maxMipLevel), static_cast<int32_t>(maxAnisotropy), comparisonFunc, label));
    addResourceAllocation(*sampler, OTHER_RESOURCE_POOL);
    if (!ari::success(device->createSamplerState(sampler.get()))) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a sampler state");
        return {nullptr, refusal};
    }
    return {std::move(sampler), answerOf(creating.state)};
}

// Reports through three channels: the returned status, the handle and the answer. The handle is
// emptied first, so a caller who passes a shader in use loses it even when no new one can be made.
// After a failure the handle is empty, for a loss as well as for a refusal.
ari::OpStatus RenderContext::createShader(ResourcePtr<ari::Shader>& shader, const void* byteCode, uint64_t byteCodeSize,
                                          const char* label, Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    shader.reset();
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    // Set before the device is tested, so the answer is valid on the early return and stands
    // unchanged on success.
    answer = answerOf(creating.state);
    if (device == nullptr) {
        return ari::OpStatus::FAIL;
    }
    shader.reset(new ari::Shader(label));
    addResourceAllocation(*shader, OTHER_RESOURCE_POOL);
    const ari::OpStatus status = device->createShader(shader.get(), byteCode, byteCodeSize);
    if (!ari::success(status)) {
        // The byte code may be what the device refused: no assertion, the answer tells which.
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a shader");
        answer = refusal;
        shader.reset();
    }
    return status;
}

// Works like createShader except for what a failure leaves in the handle. With no device to ask it
// is empty; after a failed device call it depends on the answer. A filled handle is therefore no
// proof of success, and the status has to be looked at.
ari::OpStatus RenderContext::createGraphicsPipelineState(ResourcePtr<ari::GraphicsPipelineState>& pipelineState,
                                                         const ari::GraphicsPipelineState::StageInfos& stageInfos,
                                                         const ari::VertexDeclaration* vertexDeclaration,
                                                         ari::PrimitiveType primitiveType,
                                                         const ari::RenderState& renderState,
                                                         const ari::FrameBuffer& frameBuffer, const char* label,
                                                         Xjfx::DeviceAnswer& answer) {
    ZQ_GUARD;
    pipelineState.reset();
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    answer = answerOf(creating.state);
    if (device == nullptr) {
        return ari::OpStatus::FAIL;
    }
    pipelineState.reset(
        new ari::GraphicsPipelineState(stageInfos, vertexDeclaration, primitiveType, renderState, frameBuffer, label));
    addResourceAllocation(*pipelineState, OTHER_RESOURCE_POOL);
    const ari::OpStatus status = device->createGraphicsPipelineState(pipelineState.get());
    // With a lost device the state stays in the handle without a device object; the caller
    // decides by the status.
    if (!ari::success(status)) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a graphics pipeline state");
        answer = refusal;
        // MAKES_NONE keeps the object, while a refusal without a loss drops it. refusalOf does not
        // return MAKES_OBJECTS; it shares the dropping branch to complete the switch.
        switch (refusal) {
        case Xjfx::DeviceAnswer::MAKES_NONE:
            break;
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        case Xjfx::DeviceAnswer::REFUSED:
            pipelineState.reset();
            break;
        }
    }
    return status;
}

// The counts of samplers, views and uniform buffers are handed in by the caller and passed on, not
// taken from the shader here. Unlike the graphics pipeline state, the object is dropped after any
// failure, and the answer tells a loss from a refusal.
Creation<ari::ComputePipelineState> RenderContext::createComputePipelineState(const ari::Shader* computeShader,
                                                                              uint32_t numSamplers, uint32_t numSRVs,
                                                                              uint32_t numUAVs, uint32_t numUBuffers,
                                                                              const char* label) {
    ZQ_GUARD;
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    ResourcePtr<ari::ComputePipelineState> pipelineState(
        new ari::ComputePipelineState(computeShader, numSamplers, numSRVs, numUAVs, numUBuffers, label));
    addResourceAllocation(*pipelineState, OTHER_RESOURCE_POOL);
    if (!ari::success(device->createComputePipelineState(pipelineState.get()))) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a compute pipeline state");
        return {nullptr, refusal};
    }
    return {std::move(pipelineState), answerOf(creating.state)};
}

Creation<ari::Query> RenderContext::createQuery(uint32_t type, const char* label) {
    ZQ_GUARD;
    // On a context that is not started the lambda does not run, and the empty Creation given here
    // is returned. The returns inside spell out the type because a lambda's return type cannot be
    // deduced from a braced list.
    return whenStarted("createQuery", "no query is made", Creation<ari::Query>{}, [&](const Started& started) {
        // An unsupported type is a caller's error, so it is checked before the state is read and
        // is not answered as a device's refusal.
        RQ_ASSERT_TEXT(started.device().isQueryTypeSupported(type), "isQueryTypeSupported( type )");
        const Creating creating = creatingDevice();
        ari::device::FreeThreadInterface* const device = creating.device;
        if (device == nullptr) {
            return Creation<ari::Query>{nullptr, answerOf(creating.state)};
        }
        ResourcePtr<ari::Query> query(new ari::Query(0, type, label));
        addResourceAllocation(*query, OTHER_RESOURCE_POOL);
        if (!ari::success(device->createQuery(query.get()))) {
            const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a query");
            return Creation<ari::Query>{nullptr, refusal};
        }
        return Creation<ari::Query>{std::move(query), answerOf(creating.state)};
    });
}

// The common path of the view creators below: the arguments are forwarded to the constructor of
// View, so their order and types select between its buffer and texture forms. It does not enter
// the guard itself; the methods that call it do so first.
template <class View, class... Args>
Creation<View> RenderContext::createView(Args&&... args) {
    const Creating creating = creatingDevice();
    ari::device::FreeThreadInterface* const device = creating.device;
    if (device == nullptr) {
        return {nullptr, answerOf(creating.state)};
    }
    ResourcePtr<View> view(new View(std::forward<Args>(args)...));
    addResourceAllocation(*view, OTHER_RESOURCE_POOL);
    if (!ari::success(device->createResourceView(view.get()))) {
        const Xjfx::DeviceAnswer refusal = refusalOf(*device, creating.state, "a view");
        return {nullptr, refusal};
    }
    return {std::move(view), answerOf(creating.state)};
}

Creation<ari::ShaderResourceView> RenderContext::createShaderResourceView(ari::Buffer* buffer,
                                                                          ari::ResourceFormat format,
                                                                          uint32_t firstElement, uint32_t numElements,
                                                                          uint8_t flag, const char* label) {
    ZQ_GUARD;
    // The byte is reduced to a bool, so any value but 0 sets it.
    return createView<ari::ShaderResourceView>(buffer, format, firstElement, numElements, flag != 0, label);
}

Creation<ari::ShaderResourceView>
RenderContext::createShaderResourceView(ari::Texture* texture, ari::ResourceFormat format, uint32_t mostDetailedLevel,
                                        uint32_t numLevels, uint32_t firstArrayElement, uint32_t numArrayElements,
                                        const char* label) {
    ZQ_GUARD;
    return createView<ari::ShaderResourceView>(texture, format, mostDetailedLevel, numLevels, firstArrayElement,
                                               numArrayElements, label);
}

// Short form for a view of the whole texture, from level 0 over the full level count. A null
// texture is answered with a default Creation, without reading the state or asking the device; the
// other checks are left to the long form.
Creation<ari::ShaderResourceView> RenderContext::createShaderResourceView(ari::Texture* texture,
                                                                          ari::ResourceFormat format) {
    if (texture == nullptr) {
        return {};
    }
    // Every set: the views count the faces of a cube texture as array elements.
    return createShaderResourceView(texture, format, 0, texture->getLevelCount(), 0, texture->getNumSets(), nullptr);
}

Creation<ari::RenderTargetView> RenderContext::createRenderTargetView(ari::Texture* texture, ari::ResourceFormat format,
                                                                      uint32_t level, uint32_t firstElement,
                                                                      uint32_t numElements, const char* label) {
    ZQ_GUARD;
    return createView<ari::RenderTargetView>(texture, format, level, firstElement, numElements, label);
}

// Covers level 0 and the first array element alone. For another level or a later element of an
// array the long form is needed.
Creation<ari::RenderTargetView> RenderContext::createRenderTargetView(ari::Texture* texture,
                                                                      ari::ResourceFormat format) {
    if (texture == nullptr) {
        return {};
    }
    return createRenderTargetView(texture, format, 0, 0, 1, "");
}

Creation<ari::DepthStencilView> RenderContext::createDepthStencilView(ari::Texture* texture, ari::ResourceFormat format,
                                                                      uint32_t level, uint32_t firstElement,
                                                                      uint32_t numElements,
                                                                      ari::DSVReadOnlyFlags readOnlyFlags,
                                                                      const char* label) {
    ZQ_GUARD;
    return createView<ari::DepthStencilView>(texture, format, level, firstElement, numElements, readOnlyFlags, label);
}

// Takes the format from the texture's base level, so the null check has to come before the texture
// is read. Like the short render target form it covers level 0 and the first element.
Creation<ari::DepthStencilView> RenderContext::createDepthStencilView(ari::Texture* texture,
                                                                      ari::DSVReadOnlyFlags readOnlyFlags) {
    if (texture == nullptr) {
        return {};
    }
    return createDepthStencilView(texture, texture->getBaseLevelDesc().format_, 0, 0, 1, readOnlyFlags, "");
}

Creation<ari::UnorderedAccessView> RenderContext::createUnorderedAccessView(ari::Buffer* buffer,
                                                                            ari::ResourceFormat format,
                                                                            uint32_t firstElement, uint32_t numElements,
                                                                            uint8_t flag, const char* label) {
    ZQ_GUARD;
    return createView<ari::UnorderedAccessView>(buffer, format, firstElement, numElements, flag != 0, label);
}

Creation<ari::UnorderedAccessView> RenderContext::createUnorderedAccessView(ari::Texture* texture,
                                                                            ari::ResourceFormat format, uint32_t level,
                                                                            uint32_t firstElement, uint32_t numElements,
                                                                            const char* label) {
    ZQ_GUARD;
    return createView<ari::UnorderedAccessView>(texture, format, level, firstElement, numElements, label);
}

// The index doubles as the context's id and as its slot in the process-wide table, so two living
// contexts cannot share one. An index can be used again once its earlier context has gone through
// destroyRenderCommandContext, which empties the slot.
RenderCommandContextPtr RenderContext::createRenderCommandContext(uint32_t index, uint64_t initialCommandCapacity,
                                                                  uint64_t initialListMemorySize) {
    ZQ_GUARD;
    // The table has one slot per index: a larger index would write past it.
    RQ_ASSERT(index < MAX_RENDER_COMMAND_CONTEXTS);
    // Not started, no effect interface was made for a context to record with.
    return whenStarted(
        "createRenderCommandContext", "no context is made", RenderCommandContextPtr(), [&](const Started& started) {
            // The context is owned by its pointer before it is put into the table, and the table
            // keeps a plain pointer without ownership. The owner's deleter is what takes it out
            // again.
            RenderCommandContextPtr context(new RenderCommandContext(index, started.effectInterface(),
                                                                     initialCommandCapacity, initialListMemorySize));
            RenderCommandContext* expected = nullptr;
            // The exchange succeeds just on an empty slot, so a context already registered under
            // this index is not overwritten unnoticed: the assertion after it reports the clash.
            const bool wasSet = s_renderCommandContexts[index].compare_exchange_strong(expected, context.get());
            RQ_ASSERT(wasSet);
            return context;
        });
}

// Deletes at once and puts nothing into a deletion queue, so the caller must be done recording
// with the context. The slot for its index is free again afterwards.
void RenderContext::deleteRenderCommandContext(RenderCommandContext* renderCmdCtx) {
    ZQ_GUARD;
    destroyRenderCommandContext(renderCmdCtx);
}

} // namespace Tavi
