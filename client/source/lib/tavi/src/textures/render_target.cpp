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
    : BaseTexture(std::move(resourceID), ari::Pool::GPU_READ_WRITE), DeviceCallback(std::move(joining)) {}

void RenderTarget::onJoined() { addToManager(); }

RenderTarget::~RenderTarget() {
    delFromManager();
    // No device event may reach the target while its parts go.
    leaveDeviceCallbacks();
    release();
}

bool RenderTarget::createWithParams(const RenderTargetParams& params) {
    ZQ_GUARD;
    // Exactly one of the two drops the current texture, by the old width's kind.
    deleteUnmanagedObjects();
    deleteResolutionDependentObjects();
    static_cast<RenderTargetParams&>(*this) = params;
    m_mipLevels = calculateMipLevel();
    const SwapChain::Size backBuffer = rc().swapChain().backBufferSize();
    m_size = calculateSize(backBuffer.width, backBuffer.height);
    // A texture not made now is made at the next ensureAllocated or device event.
    ensureAllocated();
    return true;
}

bool RenderTarget::isAllocated() const { return m_size.width_ > 0 && m_size.height_ > 0 && !m_views.empty(); }

bool RenderTarget::ensureAllocated() {
    if (!isAllocated()) {
        allocate();
    }
    return isAllocated();
}

void RenderTarget::allocate() {
    ZQ_GUARD;
    // Before a device is selected there are no limits to check the size against: the texture
    // waits for the device's creation, whose unmanaged-object walk allocates it.
    if (m_size.width_ == 0 || m_size.height_ == 0 || !m_views.empty() || !rc().isDeviceSelected()) {
        return;
    }
    const ari::device::DeviceCaps& caps = rc().createdDeviceInfo().caps_;
    RQ_ASSERT_TEXT(m_size.height_ <= caps.maxTextureHeight_,
                   "m_size.height_ <= Tavi::rc().createdDeviceInfo().caps_.maxTextureHeight_");
    RQ_ASSERT_TEXT(m_size.width_ <= caps.maxTextureWidth_,
                   "m_size.width_ <= Tavi::rc().createdDeviceInfo().caps_.maxTextureWidth_");
    ResourcePtr<ari::Texture> texture;
    if (m_multiSampleType != ari::MultisampleType::NONE) {
        if (!rc().supportsMultisamplingType(m_format, static_cast<uint32_t>(m_multiSampleType),
                                            rc().swapChain().isExclusiveFullscreen())) {
            TAVI_LOG(INFO, "RenderTarget : Cannot create multisampled RT surface.\n");
            return;
        }
        texture = rc().createMultiSampledTexture(m_size.width_, m_size.height_, m_arraySize, m_bindType, m_format,
                                                 m_multiSampleType, m_multiSampleQuality, 1, "RenderTarget");
        if (!texture) {
            TAVI_LOG(INFO, "RenderTarget : Cannot create multisampled RT surface.\n");
            return;
        }
    } else {
        const std::string label = "texture/render target/" + resourceID();
        texture = rc().createTexture({}, m_size.width_, m_size.height_, m_mipLevels, m_arraySize, ari::UsageFlags::NONE,
                                     m_bindType, m_format, pool(), label.c_str());
        if (!texture) {
            TAVI_LOG(INFO, "RenderTarget : Cannot create render target texture\n");
            return;
        }
    }
    std::shared_ptr<ari::Texture> shared = makeSharedResource(std::move(texture));
    setStatus(STATUS_READY);
    destroyResourceViews();
    createResourceViews(shared);
}

void RenderTarget::createResourceViews(const std::shared_ptr<ari::Texture>& texture) {
    // UNKNOWN: every view takes the texture's own format.
    m_views.create(texture, m_perSubresourceSRVs, ari::ResourceFormat::UNKNOWN);
}

void RenderTarget::destroyResourceViews() {
    m_views.create(nullptr, m_perSubresourceSRVs, ari::ResourceFormat::UNKNOWN);
}

ari::TextureSubResource RenderTarget::pSurface(uint32_t level) const {
    if (!isAllocated()) {
        return ari::EMPTY_TEXTURE_SUB_RESOURCE;
    }
    return ari::TextureSubResource(m_views.pTexture(), level, 0);
}

ari::SharedTextureSubResource<ari::ShaderResourceView> RenderTarget::getSRVSurface(uint32_t level, uint32_t face,
                                                                                   uint32_t element) const {
    return isAllocated() ? m_views.getSRV(level, face, element)
                         : ari::SharedTextureSubResource<ari::ShaderResourceView>{};
}

ari::SharedTextureSubResource<ari::RenderTargetView> RenderTarget::getRTVSurface(uint32_t level, uint32_t face,
                                                                                 uint32_t element) const {
    return isAllocated() ? m_views.getRTV(level, face, element)
                         : ari::SharedTextureSubResource<ari::RenderTargetView>{};
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTarget::getDSVSurface(uint32_t level, uint32_t face,
                                                                                 uint32_t element) const {
    return isAllocated() ? m_views.getDSV(level, face, element)
                         : ari::SharedTextureSubResource<ari::DepthStencilView>{};
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTarget::getReadOnlyDSVSurface(uint32_t level, uint32_t face,
                                                                                         uint32_t element) const {
    return isAllocated() ? m_views.getReadOnlyDSV(level, face, element)
                         : ari::SharedTextureSubResource<ari::DepthStencilView>{};
}

ari::SharedTextureSubResource<ari::UnorderedAccessView> RenderTarget::getUAVSurface(uint32_t level, uint32_t face,
                                                                                    uint32_t element) const {
    return isAllocated() ? m_views.getUAV(level, face, element)
                         : ari::SharedTextureSubResource<ari::UnorderedAccessView>{};
}

bool RenderTarget::copyToSystemMemory(SmartPointer<BaseTexture> destination, uint32_t sourceLevel,
                                      uint32_t destinationLevel) {
    ZQ_GUARD;
    ari::Texture* source = getTexture();
    ari::Texture* staging = destination ? destination->getTexture() : nullptr;
    // A target waiting for its texture (or a destination without one) has nothing to copy.
    if (source == nullptr || staging == nullptr) {
        return false;
    }
    const ari::OpStatus status = rc().readbackTexture(ari::TextureSubResource(source, sourceLevel, 0),
                                                      ari::TextureSubResource(staging, destinationLevel, 0), nullptr);
    return ari::success(status);
}

uint32_t RenderTarget::textureMemoryUsed() const {
    if (!isAllocated()) {
        return 0;
    }
    const ari::Texture& texture = *m_views.pTexture();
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
    if (isResolutionDependent()) {
        deleteResolutionDependentObjects();
    } else {
        deleteUnmanagedObjects();
    }
}

void RenderTarget::deleteUnmanagedObjects() {
    if (!isResolutionDependent()) {
        destroyResourceViews();
    }
}

void RenderTarget::createUnmanagedObjects() {
    if (!isResolutionDependent()) {
        ensureAllocated();
    }
}

void RenderTarget::deleteResolutionDependentObjects() {
    if (isResolutionDependent()) {
        destroyResourceViews();
    }
}

void RenderTarget::createResolutionDependentObjects(uint32_t width, uint32_t height) {
    if (!isResolutionDependent()) {
        return;
    }
    m_size.width_ = relativeExtent(m_origWidth, width);
    m_size.height_ = extent(m_origHeight, height);
    ensureAllocated();
}

} // namespace Tavi
