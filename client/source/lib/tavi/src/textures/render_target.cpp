#include "tavi/textures/render_target.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/swap_chain.hpp"
#include "tavi_log.hpp"

namespace Tavi {

namespace {

// A back-buffer extent shifted right by the negated relative size (modulo 32).
uint32_t relativeExtent(int32_t origExtent, uint32_t backBufferExtent) {
    const uint32_t shift = (0u - static_cast<uint32_t>(origExtent)) % 32u;
    return backBufferExtent >> shift;
}

uint32_t extent(int32_t origExtent, uint32_t backBufferExtent) {
    return origExtent >= 1 ? static_cast<uint32_t>(origExtent) : relativeExtent(origExtent, backBufferExtent);
}

} // namespace

uint32_t calculateMipLevelCount(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(std::bit_width(std::max({width, height, 1u})));
}

uint32_t RenderTargetParams::calculateMipLevel() const {
    ZQ_GUARD;
    // A multisampled texture is made with its one level, whatever was asked for.
    if (m_multiSampleType != ari::MultisampleType::NONE) {
        return 1;
    }
    if (m_mipLevels != 0) {
        return m_mipLevels;
    }
    RQ_ASSERT(m_origWidth > 0 && m_origHeight > 0);
    return calculateMipLevelCount(static_cast<uint32_t>(m_origWidth), static_cast<uint32_t>(m_origHeight));
}

RenderTargetParams::Size RenderTargetParams::calculateSize(uint32_t backBufferWidth, uint32_t backBufferHeight) const {
    return Size{extent(m_origWidth, backBufferWidth), extent(m_origHeight, backBufferHeight)};
}

RenderTargetParams::Size RenderTargetParams::sizeAgainst(const BackBufferReading& backBuffer) const {
    return backBuffer.answer<Size>(
        [this](const BackBufferReading::Missing&) {
            // A relative extent stays unsized: a target of no size is made by no one until the
            // resolution walk that makes a back buffer sizes it.
            return Size{m_origWidth >= 1 ? static_cast<uint32_t>(m_origWidth) : 0u,
                        m_origHeight >= 1 ? static_cast<uint32_t>(m_origHeight) : 0u};
        },
        [this](const BackBufferReading::Held& held) { return calculateSize(held.size.width, held.size.height); });
}

RenderTargetParams::Key RenderTargetParams::getKey() const {
    return Key{m_origWidth,
               m_origHeight,
               static_cast<uint32_t>(m_format),
               static_cast<uint32_t>(m_bindType),
               static_cast<uint32_t>(m_multiSampleType),
               m_multiSampleQuality,
               m_mipLevels,
               m_arraySize,
               m_perSubresourceSRVs};
}

RenderTarget::RenderTarget(std::string resourceID, Joining&& joining)
    : BaseTexture(std::move(resourceID), ari::Pool::GPU_READ_WRITE),
      DeviceCallback(std::move(joining), JoiningAs<RenderTarget>()) {}

void RenderTarget::onJoined(const Whole& whole) { joinTextureManager(whole); }

RenderTarget::~RenderTarget() {
    delFromManager();
    // No device event may reach the target while its parts go.
    leaveDeviceCallbacks();
    release();
}

bool RenderTarget::createWithParams(const RenderTargetParams& params) {
    ZQ_GUARD;
    // Borrowed before the target's lock, as every device event borrows it.
    const RenderContextUse context = borrowRenderContext();
    // The current texture goes and the description is taken under the target's lock, which every
    // device event takes before it reads the description: a walk on another thread sees the
    // target either undescribed (and leaves it) or described whole.
    m_made.change([&](Made& made) {
        // The back buffer is read once, under the lock the resolution walks size the target in: a
        // walk is either before the reading (and the reading is of the back buffer it sized
        // against) or after the description (and sizes it again).
        const BackBufferReading backBuffer = backBufferOf(context);
        made.views.clear();
        static_cast<RenderTargetParams&>(*this) = params;
        m_mipLevels = calculateMipLevel();
        made.size = sizeAgainst(backBuffer);
        made.described = true;
        made.refusedByTheDevice = false;
        made.waitingForTheDevice = false;
    });
    // A texture not made now is made at the next ensureAllocated or device event; one the device
    // cannot make is refused, and the target records why.
    ensureAllocated();
    return m_made.read([](const Made& made) { return !made.refusedByTheDevice; });
}

RenderTargetParams::Size RenderTarget::size() const {
    return m_made.read([](const Made& made) { return made.size; });
}

size_t RenderTarget::renderTargetViewCount() const {
    return m_made.read([](const Made& made) { return made.views.rtvs().size(); });
}

bool RenderTarget::isAllocated() const {
    return m_made.read([](const Made& made) { return made.allocated(); });
}

bool RenderTarget::ensureAllocated() {
    allocate();
    return isAllocated();
}

void RenderTarget::allocate() {
    // Outside a walk the answer is recorded as a walk records its hook's: a texture the device did
    // not make now is asked for again at the next frame start. The target's description says which
    // walk's kind of objects it is.
    const Kind kind = m_made.read([this](const Made& /*made*/) {
        return isResolutionDependent() ? Kind::RESOLUTION_DEPENDENT : Kind::UNMANAGED;
    });
    static_cast<void>(createOutsideWalk(kind, [this] { return answerOf(allocateNow()); }));
}

RenderTarget::Allocation RenderTarget::allocateNow() {
    ZQ_GUARD;
    // Borrowed for the making, on whichever thread: none is reachable before the render context is
    // published or from the start of its end, and a target then waits unmade for the next device's
    // walks. Before a device is selected there are no limits to check the size against: the
    // texture waits for the device's creation, whose unmanaged-object walk allocates it.
    const RenderContextUse context = borrowRenderContext();
    if (!context || !context->isDeviceSelected()) {
        return Allocation::LEFT_FOR_A_DEVICE;
    }
    // Decided and made under the lock: a thread binding the target waits for the whole of it.
    const Allocation allocation = m_made.change([this, &context](Made& target) {
        const RenderTargetParams::Size size = target.size;
        if (!target.views.empty()) {
            return Allocation::HELD_ALREADY;
        }
        if (size.width_ == 0 || size.height_ == 0) {
            // Unsized: the resolution walk that makes a back buffer sizes it and asks again.
            return Allocation::NOTHING_TO_MAKE;
        }
        target.refusedByTheDevice = false;
        // The size comes from the caller or the window, the limits from the device's record: a size
        // past them is refused as an unsupported sample count is, until a walk sizes it anew.
        const ari::device::DeviceCaps& caps = context->createdDeviceInfo().caps_;
        if (size.width_ > caps.maxTextureWidth_ || size.height_ > caps.maxTextureHeight_) {
            TAVI_LOG(ERROR, "RenderTarget : %u x %u is past the device's limits of %u x %u\n", size.width_,
                     size.height_, caps.maxTextureWidth_, caps.maxTextureHeight_);
            target.refusedByTheDevice = true;
            return Allocation::REFUSED_AS_DESCRIBED;
        }
        Creation<ari::Texture> made;
        if (m_multiSampleType != ari::MultisampleType::NONE) {
            // The sample counts offered depend on how the context presents; a context whose swap
            // chain is gone (its shut-down under way) or never made presents nothing, and the
            // target waits unmade for the next device's walks.
            bool exclusiveFullscreen = false;
            switch (presentationOf(context)) {
            case Presentation::NO_SWAP_CHAIN:
                return Allocation::LEFT_FOR_A_DEVICE;
            case Presentation::WINDOWED:
                exclusiveFullscreen = false;
                break;
            case Presentation::EXCLUSIVE_FULLSCREEN:
                exclusiveFullscreen = true;
                break;
            }
            if (!context->supportsMultisamplingType(m_format, static_cast<uint32_t>(m_multiSampleType),
                                                    exclusiveFullscreen)) {
                TAVI_LOG(INFO, "RenderTarget : Cannot create multisampled RT surface.\n");
                target.refusedByTheDevice = true;
                return Allocation::REFUSED_AS_DESCRIBED;
            }
            made = context->createMultiSampledTexture(size.width_, size.height_, m_arraySize, m_bindType, m_format,
                                                      m_multiSampleType, m_multiSampleQuality, 1, "RenderTarget");
            if (!made.object()) {
                TAVI_LOG(INFO, "RenderTarget : Cannot create multisampled RT surface.\n");
            }
        } else {
            const std::string label = "texture/render target/" + resourceID();
            made = context->createTexture({}, size.width_, size.height_, m_mipLevels, m_arraySize,
                                          ari::UsageFlags::NONE, m_bindType, m_format, pool(), label.c_str());
            if (!made.object()) {
                TAVI_LOG(INFO, "RenderTarget : Cannot create render target texture\n");
            }
        }
        const bool textureMade = made.object() != nullptr;
        // UNKNOWN: every view takes the texture's own format. Whole or nothing: a view refused
        // drops the texture too, and the target records the views' answer as the texture's.
        // Refused in the device's state, the target waits for the next walk; refused by the usable
        // device itself, the target records it, and the next `ensureAllocated` or walk asks again.
        const Xjfx::DeviceAnswer answer =
            target.views.create(share(std::move(made)), m_perSubresourceSRVs, ari::ResourceFormat::UNKNOWN);
        switch (answer) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            return Allocation::MADE;
        case Xjfx::DeviceAnswer::MAKES_NONE:
            break;
        case Xjfx::DeviceAnswer::REFUSED:
            target.refusedByTheDevice = true;
            break;
        }
        if (textureMade) {
            TAVI_LOG(INFO, "RenderTarget : Cannot create the render target's views\n");
        }
        return Allocation::LEFT_FOR_A_DEVICE;
    });
    switch (allocation) {
    case Allocation::MADE:
        setStatus(STATUS_READY);
        break;
    case Allocation::HELD_ALREADY:
    case Allocation::NOTHING_TO_MAKE:
    case Allocation::REFUSED_AS_DESCRIBED:
    case Allocation::LEFT_FOR_A_DEVICE:
        break;
    }
    return allocation;
}

void RenderTarget::createResourceViews(const SharedCreation<ari::Texture>& given) {
    // UNKNOWN: every view takes the texture's own format. The texture's making and its views'
    // answer are recorded as the target's own: made, it is sized by the texture; missing, the
    // target records why.
    m_made.change([&](Made& made) {
        const Xjfx::DeviceAnswer answer = made.views.create(given, m_perSubresourceSRVs, ari::ResourceFormat::UNKNOWN);
        made.refusedByTheDevice = false;
        made.waitingForTheDevice = false;
        switch (answer) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS: {
            const ari::SurfaceDesc& base = given.object()->getBaseLevelDesc();
            made.size = RenderTargetParams::Size{base.width_, base.height_};
            break;
        }
        case Xjfx::DeviceAnswer::MAKES_NONE:
            made.waitingForTheDevice = true;
            break;
        case Xjfx::DeviceAnswer::REFUSED:
            made.refusedByTheDevice = true;
            break;
        }
    });
}

void RenderTarget::destroyResourceViews() {
    m_made.change([](Made& made) { made.views.clear(); });
}

std::shared_ptr<ari::Texture> RenderTarget::sharedTexture() const {
    return m_made.read([](const Made& made) { return made.views.sharedTexture(); });
}

HeldSurface RenderTarget::pSurface(uint32_t level) const {
    return m_made.read([level](const Made& made) {
        return HeldSurface(made.allocated() ? ari::HeldTextureSubResource(made.views.sharedTexture(), level, 0)
                                            : ari::HeldTextureSubResource(),
                           made.record());
    });
}

ari::SharedTextureSubResource<ari::ShaderResourceView> RenderTarget::getSRVSurface(uint32_t level, uint32_t face,
                                                                                   uint32_t element) const {
    return m_made.read([&](const Made& made) {
        return made.allocated() ? made.views.getSRV(level, face, element)
                                : ari::SharedTextureSubResource<ari::ShaderResourceView>{};
    });
}

ari::SharedTextureSubResource<ari::ShaderResourceView> RenderTarget::sharedSRV() const {
    return m_made.read([](const Made& made) {
        return made.allocated() && made.views.sharedSRV()
                   ? ari::SharedTextureSubResource<ari::ShaderResourceView>(made.views.sharedTexture(),
                                                                            made.views.sharedSRV(), 0, 0)
                   : ari::SharedTextureSubResource<ari::ShaderResourceView>{};
    });
}

ViewForBinding<ari::ShaderResourceView> RenderTarget::srvForDrawing() const {
    return m_made.read([](const Made& made) {
        return ViewForBinding<ari::ShaderResourceView>{
            made.allocated() && made.views.sharedSRV() ? ari::SharedTextureSubResource<ari::ShaderResourceView>(
                                                             made.views.sharedTexture(), made.views.sharedSRV(), 0, 0)
                                                       : ari::SharedTextureSubResource<ari::ShaderResourceView>{},
            RenderTargetConfiguration::stateAtBinding(), made.record()};
    });
}

ari::SharedTextureSubResource<ari::RenderTargetView> RenderTarget::getRTVSurface(uint32_t level, uint32_t face,
                                                                                 uint32_t element) const {
    return m_made.read([&](const Made& made) {
        return made.allocated() ? made.views.getRTV(level, face, element)
                                : ari::SharedTextureSubResource<ari::RenderTargetView>{};
    });
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTarget::getDSVSurface(uint32_t level, uint32_t face,
                                                                                 uint32_t element) const {
    return m_made.read([&](const Made& made) {
        return made.allocated() ? made.views.getDSV(level, face, element)
                                : ari::SharedTextureSubResource<ari::DepthStencilView>{};
    });
}

ViewForBinding<ari::RenderTargetView> RenderTarget::rtvForBinding(uint32_t level) const {
    return m_made.read([&](const Made& made) {
        return ViewForBinding<ari::RenderTargetView>{
            made.allocated() ? made.views.getRTV(level, 0, 0) : ari::SharedTextureSubResource<ari::RenderTargetView>{},
            RenderTargetConfiguration::stateAtBinding(), made.record()};
    });
}

ViewForBinding<ari::DepthStencilView> RenderTarget::dsvForBinding(uint32_t level) const {
    return m_made.read([&](const Made& made) {
        return ViewForBinding<ari::DepthStencilView>{
            made.allocated() ? made.views.getDSV(level, 0, 0) : ari::SharedTextureSubResource<ari::DepthStencilView>{},
            RenderTargetConfiguration::stateAtBinding(), made.record()};
    });
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTarget::getReadOnlyDSVSurface(uint32_t level, uint32_t face,
                                                                                         uint32_t element) const {
    return m_made.read([&](const Made& made) {
        return made.allocated() ? made.views.getReadOnlyDSV(level, face, element)
                                : ari::SharedTextureSubResource<ari::DepthStencilView>{};
    });
}

ari::SharedTextureSubResource<ari::UnorderedAccessView> RenderTarget::getUAVSurface(uint32_t level, uint32_t face,
                                                                                    uint32_t element) const {
    return m_made.read([&](const Made& made) {
        return made.allocated() ? made.views.getUAV(level, face, element)
                                : ari::SharedTextureSubResource<ari::UnorderedAccessView>{};
    });
}

template <class Held, class Get>
TargetHeld<Held> RenderTarget::heldWithRecord(Get get) const {
    return m_made.read([&](const Made& made) {
        return TargetHeld<Held>(made.allocated() ? Held(get(made.views)) : Held(), made.record());
    });
}

TargetView<ari::RenderTargetView> RenderTarget::rtvToClear(uint32_t level, uint32_t face, uint32_t element) const {
    return heldWithRecord<HeldView<ari::RenderTargetView>>(
        [&](const RenderTargetViews& views) { return views.getRTV(level, face, element); });
}

TargetView<ari::DepthStencilView> RenderTarget::dsvToClear(uint32_t level, uint32_t face, uint32_t element) const {
    return heldWithRecord<HeldView<ari::DepthStencilView>>(
        [&](const RenderTargetViews& views) { return views.getDSV(level, face, element); });
}

TargetView<ari::UnorderedAccessView> RenderTarget::uavToClear(uint32_t level, uint32_t face, uint32_t element) const {
    return heldWithRecord<HeldView<ari::UnorderedAccessView>>(
        [&](const RenderTargetViews& views) { return views.getUAV(level, face, element); });
}

TargetView<ari::ShaderResourceView> RenderTarget::srvForMips() const {
    return heldWithRecord<HeldView<ari::ShaderResourceView>>([](const RenderTargetViews& views) {
        return HeldView<ari::ShaderResourceView>(views.sharedSRV(), views.sharedTexture());
    });
}

TargetTexture RenderTarget::textureToCopy() const {
    return heldWithRecord<std::shared_ptr<ari::Texture>>(
        [](const RenderTargetViews& views) { return views.sharedTexture(); });
}

bool RenderTarget::copyToSystemMemory(SmartPointer<BaseTexture> destination, uint32_t sourceLevel,
                                      uint32_t destinationLevel) {
    ZQ_GUARD;
    // Both textures are held until the copy has run: a walk meanwhile drops only the targets' own
    // holds.
    const HeldSurface source = pSurface(sourceLevel);
    // The destination's texture is taken as a copy takes it, with the record of a target's.
    const TargetTexture staging = destination ? destination->textureToCopy() : TargetTexture{};
    // A target without its texture (or a destination without one) has nothing to copy.
    if (!source.valid() || !staging.valid()) {
        return false;
    }
    // Without a render context there is no device to copy with.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    const ari::OpStatus status = context->readbackTexture(source, staging.levelOf(destinationLevel, 0), nullptr);
    return ari::success(status);
}

uint32_t RenderTarget::textureMemoryUsed() const {
    return m_made.read([](const Made& made) -> uint32_t {
        if (!made.allocated()) {
            return 0;
        }
        return textureBytes(*made.views.pTexture());
    });
}

uint32_t RenderTarget::textureBytes(const ari::Texture& texture) {
    uint64_t levelBytes = 0;
    for (uint32_t level = 0; level < texture.getLevelCount(); ++level) {
        const ari::SurfaceDesc& desc = texture.getLevelDesc(level);
        levelBytes +=
            ari::getSurfaceSizeInBytes64(desc.format_, ari::ResourceType::TEXTURE, desc.width_, desc.height_, 1);
    }
    const uint64_t faces = texture.getTextureType() == ari::ResourceType::CUBETEXTURE ? 6 : 1;
    const uint64_t total = levelBytes * faces * texture.getNumArrayElements();
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

void RenderTarget::release() {
    m_made.change([](Made& made) {
        if (made.described) {
            made.views.clear();
        }
    });
}

void RenderTarget::dropTextureOf(bool resolutionDependent) {
    // Decided under the lock `createWithParams` describes the target in.
    m_made.change([&](Made& made) {
        if (made.described && isResolutionDependent() == resolutionDependent) {
            made.views.clear();
        }
    });
}

void RenderTarget::deleteUnmanagedObjects() { dropTextureOf(false); }

DeviceCallback::Created RenderTarget::createUnmanagedObjects() {
    // An undescribed target has nothing to make (its description makes it); a relative one is the
    // resolution walk's.
    const bool fixed = m_made.read([this](const Made& made) { return made.described && !isResolutionDependent(); });
    if (!fixed) {
        return Created::SETTLED;
    }
    return answerOf(allocateNow());
}

DeviceCallback::Created RenderTarget::answerOf(Allocation allocation) {
    // Refused by the device, or not made in its state, the texture is asked for again by the next
    // walk: the frame start's on a usable device, or the next creation walk.
    switch (allocation) {
    case Allocation::MADE:
    case Allocation::HELD_ALREADY:
    case Allocation::NOTHING_TO_MAKE:
    case Allocation::REFUSED_AS_DESCRIBED:
        return Created::SETTLED;
    case Allocation::LEFT_FOR_A_DEVICE:
        return Created::ASK_AGAIN;
    }
    return Created::ASK_AGAIN;
}

void RenderTarget::deleteResolutionDependentObjects() { dropTextureOf(true); }

DeviceCallback::Created RenderTarget::createResolutionDependentObjects(uint32_t width, uint32_t height) {
    const bool sized = m_made.change([&](Made& made) {
        if (!made.described || !isResolutionDependent()) {
            return false;
        }
        made.size = calculateSize(width, height);
        return true;
    });
    if (!sized) {
        return Created::SETTLED;
    }
    return answerOf(allocateNow());
}

} // namespace Tavi
