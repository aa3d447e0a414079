// Tavi::RenderTarget: a 2-D texture the renderer draws into. Its size is given in texels or taken
// from the swap chain's back buffer (full size or divided by a power of two), and it follows the
// device: an absolute-size target drops its texture with the device's unmanaged objects, a
// relative one with the resolution-dependent objects, and each makes it again when they return
// (at the new back-buffer size for a relative one). The texture and all its views live in a
// `RenderTargetViews`. A target whose texture could not be made stays sized and tries again at the
// next `ensureAllocated` or device event (the next frame start's, on a usable device). The size, texture and views are
// read by threads that bind the target while the device walks drop and make them: they are reached only under the
// target's lock, and what a getter hands out is a value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ari/texture_sub_resource.hpp"
#include "ari/types.hpp"
#include "cstdrq/smartpointer.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/held_surface.hpp"
#include "tavi/textures/texture_views.hpp"

namespace Tavi {

class BackBufferReading;

// floor(log2(max(width, height))) + 1: the levels of a full chain down to one texel.
uint32_t calculateMipLevelCount(uint32_t width, uint32_t height);

// What a render target is made of. A width or height of 0 or less is the back buffer's shifted
// right by its negation (0 full, -1 half, -2 quarter; the shift is taken modulo 32).
class RenderTargetParams {
public:
    struct Size {
        uint32_t width_ = 0;
        uint32_t height_ = 0;
    };

    int32_t m_origWidth = 0;
    int32_t m_origHeight = 0;
    ari::ResourceFormat m_format = ari::ResourceFormat::A8R8G8B8;
    ari::BindType m_bindType = static_cast<ari::BindType>(40); // SHADER_RESOURCE | RENDER_TARGET
    ari::MultisampleType m_multiSampleType = ari::MultisampleType::NONE;
    uint32_t m_multiSampleQuality = 0;
    // 0 asks for the full chain.
    uint32_t m_mipLevels = 1;
    uint32_t m_arraySize = 1;
    // One shader-resource view per level, face and element.
    bool m_perSubresourceSRVs = false;

    // The levels the texture is made with: one for a multisampled target, else `m_mipLevels`, or
    // the full chain of the texel size when it is 0 (which needs a positive width and height;
    // fatal otherwise).
    uint32_t calculateMipLevel() const;
    Size calculateSize(uint32_t backBufferWidth, uint32_t backBufferHeight) const;
    // The size against one reading of the back buffer: without one, a relative extent is 0
    // (unsized: the resolution walk that makes a back buffer sizes the target).
    Size sizeAgainst(const BackBufferReading& backBuffer) const;
    // The render-target cache's pool key of a normalised description: every field, whole, so
    // that two descriptions share a pool only when their targets are alike.
    struct Key {
        int32_t width = 0;
        int32_t height = 0;
        uint32_t format = 0;
        uint32_t bindType = 0;
        uint32_t multiSampleType = 0;
        uint32_t multiSampleQuality = 0;
        uint32_t mipLevels = 0;
        uint32_t arraySize = 0;
        bool perSubresourceSRVs = false;

        friend bool operator==(const Key&, const Key&) = default;
        template <typename H>
        friend H AbslHashValue(H state, const Key& key) {
            return H::combine(std::move(state), key.width, key.height, key.format, key.bindType, key.multiSampleType,
                              key.multiSampleQuality, key.mipLevels, key.arraySize, key.perSubresourceSRVs);
        }
    };
    Key getKey() const;
};

// The one class allowed to derive from RenderTarget besides RenderTarget itself: as a virtual base,
// it is made by the most derived class, whose constructor must be able to reach its private one.
// Any other class deriving from RenderTarget (which would join through RenderTarget's defaulted
// Joining before its own members exist) does not compile.
class RenderTargetLineage {
    friend class RenderTarget;
    friend class CachedRenderTarget;
    RenderTargetLineage() {}

public:
    RenderTargetLineage(const RenderTargetLineage&) = delete;
    RenderTargetLineage& operator=(const RenderTargetLineage&) = delete;
};

class RenderTarget;
// RenderTargetLineage holds RenderTarget's lineage closed: its one derived class is final.
template <>
inline constexpr bool closesItsLineage<RenderTarget> = true;

class RenderTarget : public BaseTexture,
                     public DeviceCallback,
                     protected RenderTargetParams,
                     public virtual RenderTargetLineage {
public:
    // Joins the device callbacks and the texture manager once whole; no size, no texture.
    explicit RenderTarget(std::string resourceID, Joining&& joining = {});
    ~RenderTarget() override;

    // Drops the current texture, takes the parameters, sizes the target from them and the back
    // buffer and makes the texture. False when the device refuses it (a sample count it does not
    // support, a size past its limits, or the texture itself while usable); a texture that could
    // not be made otherwise is tried again later.
    bool createWithParams(const RenderTargetParams& params);
    // Makes the texture when there is none; whether there is one now. The answer is recorded as a
    // walk records its hook's: a texture the device did not make is asked for at the next frame start.
    bool ensureAllocated();
    void allocate();
    bool isAllocated() const;

    const RenderTargetParams& params() const { return *this; }
    RenderTargetParams::Size size() const;
    // The number of render-target views held (one per level, face and element while allocated).
    size_t renderTargetViewCount() const;
    // Whether either extent is taken from the back buffer: the resolution walks size both.
    bool isResolutionDependent() const { return m_origWidth < 1 || m_origHeight < 1; }

    // The texture's level `level` of set 0 with a shared owner of the texture, so that a walk that
    // drops the target leaves it whole for its holder; while unallocated, the empty surface with
    // the target's record of why, read with it under the target's lock.
    HeldSurface pSurface(uint32_t level) const;
    // The views of `level` (face 0, element 0) as a binding takes them: read with the device's
    // state under the target's lock, so a walk that makes the target is either before both or
    // after both.
    ViewForBinding<ari::RenderTargetView> rtvForBinding(uint32_t level) const;
    ViewForBinding<ari::DepthStencilView> dsvForBinding(uint32_t level) const;
    // The views and the texture as a clear, a mip generation or a whole-texture copy takes them:
    // while unallocated, the empty value with the target's record of why, read with it under the
    // target's lock.
    TargetView<ari::RenderTargetView> rtvToClear(uint32_t level, uint32_t face, uint32_t element) const;
    TargetView<ari::DepthStencilView> dsvToClear(uint32_t level, uint32_t face, uint32_t element) const;
    TargetView<ari::UnorderedAccessView> uavToClear(uint32_t level, uint32_t face, uint32_t element) const;
    TargetView<ari::ShaderResourceView> srvForMips() const;
    TargetTexture textureToCopy() const override;

    // Queues the copy of level `sourceLevel` of this target into level `destinationLevel` of the
    // destination's texture (set 0 of each) and returns without waiting for it; true when it was
    // queued. False when either side has no texture.
    bool copyToSystemMemory(SmartPointer<BaseTexture> destination, uint32_t sourceLevel, uint32_t destinationLevel);

    // Holds the caller's texture, as its making answered, with its views, and takes the texture's
    // size. The target's record reads what the making and the views answered: MADE once held, the
    // usable device's refusal of either as REFUSED_BY_THE_DEVICE, and one missing in the device's
    // state (MAKES_NONE) as WAITING_FOR_A_WALK.
    void createResourceViews(const SharedCreation<ari::Texture>& given);
    void destroyResourceViews();

    // The whole-texture view (level 0, set 0) with a shared owner of the texture and the device's
    // state read with it under the target's lock, as a draw that samples the target takes it: what
    // a recorder on another thread draws with stays while it draws, though a walk drops the target,
    // and a view missing in that state is missing for the device.
    ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override;
    // Texture base.
    uint32_t width() const override { return size().width_; }
    uint32_t height() const override { return size().height_; }
    ari::ResourceFormat format() const override { return m_format; }
    uint32_t getLevelCount() const override { return m_mipLevels; }
    uint32_t getArraySize() const override { return m_arraySize; }
    // The bytes of every level of every set (saturating at 32 bits); 0 while unallocated.
    uint32_t textureMemoryUsed() const override;
    // Drops the texture the way the target's kind of device event does; the status stays.
    void release() override;

    // Device events.
    void deleteUnmanagedObjects() override;
    Created createUnmanagedObjects() override;
    void deleteResolutionDependentObjects() override;
    Created createResolutionDependentObjects(uint32_t width, uint32_t height) override;

protected:
    // Joins the texture manager too, once whole.
    void onJoined(const Whole& whole) override;

private:
    // The texture and its views without the target's record, the empty value while unallocated.
    // Every caller outside, materials and copies through the texture base too, takes the forms
    // above, which carry the record of why one is missing.
    std::shared_ptr<ari::Texture> sharedTexture() const;
    ari::SharedTextureSubResource<ari::ShaderResourceView> sharedSRV() const;
    ari::SharedTextureSubResource<ari::ShaderResourceView> getSRVSurface(uint32_t level, uint32_t face,
                                                                         uint32_t element) const;
    ari::SharedTextureSubResource<ari::RenderTargetView> getRTVSurface(uint32_t level, uint32_t face,
                                                                       uint32_t element) const;
    ari::SharedTextureSubResource<ari::DepthStencilView> getDSVSurface(uint32_t level, uint32_t face,
                                                                       uint32_t element) const;
    // These two need an allocated target.
    ari::SharedTextureSubResource<ari::DepthStencilView> getReadOnlyDSVSurface(uint32_t level, uint32_t face,
                                                                               uint32_t element) const;
    ari::SharedTextureSubResource<ari::UnorderedAccessView> getUAVSurface(uint32_t level, uint32_t face,
                                                                          uint32_t element) const;
    // Test support: reads the raw views.
    template <class>
    friend class RawTargetViews;

    // What `get` takes from the views while allocated (the empty value otherwise), with the record.
    template <class Held, class Get>
    TargetHeld<Held> heldWithRecord(Get get) const;
    // What one allocation came to: the texture made now, or held already; nothing to make (unsized);
    // refused for what the description asks (a size past the device's limits, a sample count it
    // does not support), which only a new description or size changes; or left for a device that
    // makes it (none selected, one that made none in its state or refused the texture or a view).
    enum class Allocation { MADE, HELD_ALREADY, NOTHING_TO_MAKE, REFUSED_AS_DESCRIBED, LEFT_FOR_A_DEVICE };
    Allocation allocateNow();
    // What the walks take of an allocation: settled, or to be asked again.
    static Created answerOf(Allocation allocation);
    // Drops the texture when the target is described and of the kind given.
    void dropTextureOf(bool resolutionDependent);
    // The bytes of every level of every set of the texture (saturating at 32 bits).
    static uint32_t textureBytes(const ari::Texture& texture);

    struct Made {
        RenderTargetParams::Size size;
        RenderTargetViews views;
        bool allocated() const { return size.width_ > 0 && size.height_ > 0 && !views.empty(); }
        // Set once `createWithParams` has taken a description; the device events leave an
        // undescribed target alone.
        bool described = false;
        // The last allocation found the device unable to make it (its sample count unsupported,
        // its size past the device's limits, or the texture or one of its views refused by the
        // usable device, the caller's texture too). The next `ensureAllocated` or walk asks again.
        bool refusedByTheDevice = false;
        // The caller's texture or its views were not made in the device's state; the caller gives
        // them again.
        bool waitingForTheDevice = false;
        TargetRecord record() const {
            if (allocated())
                return TargetRecord::MADE;
            if (refusedByTheDevice)
                return TargetRecord::REFUSED_BY_THE_DEVICE;
            return described || waitingForTheDevice ? TargetRecord::WAITING_FOR_A_WALK : TargetRecord::NOTHING_ASKED;
        }
    };
    HeldAgainstWalks<Made> m_made;
};

} // namespace Tavi
