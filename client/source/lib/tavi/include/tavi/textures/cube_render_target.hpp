// Tavi::CubeRenderTarget: a cube-map texture the renderer draws into face by face, with a square
// edge, a format and a mip count. Its texture and views (`RenderTargetViews`) are made by `create`
// and again after the device has lost its unmanaged objects; a texture that could not be made is
// tried again at the next device event. The texture and views are reached only under the target's
// lock, as the device walks drop and make them while other threads bind the target. Two static
// functions give each face's view matrix seen from a position and the projection all six faces
// share (a quarter turn, reversed depth).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ari/resource_view.hpp"
#include "ari/texture_sub_resource.hpp"
#include "math/matrix.hpp"
#include "math/vector3.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/held_surface.hpp"
#include "tavi/textures/texture_views.hpp"

namespace Tavi {

class CubeRenderTarget final : public BaseTexture, public DeviceCallback {
public:
    // Joins the device callbacks and the texture manager once whole; no edge, no texture.
    explicit CubeRenderTarget(std::string resourceID, Joining&& joining = {});
    ~CubeRenderTarget() override;

    CubeRenderTarget(const CubeRenderTarget&) = delete;
    CubeRenderTarget& operator=(const CubeRenderTarget&) = delete;

    // Takes the edge (positive), the format and the mip levels (0: the full chain) and makes the
    // texture with its views (no per-subresource shader-resource views: a cube texture has none);
    // whether a texture is held.
    bool create(uint32_t cubeDimensions, ari::ResourceFormat format, uint32_t mipLevels);

    // Holds the caller's texture, as its making answered, with its views. The target's record reads
    // what the making and the views answered: MADE once held, the usable device's refusal of either
    // as REFUSED_BY_THE_DEVICE, and one missing in the device's state (MAKES_NONE) as
    // WAITING_FOR_A_WALK.
    void createResourceViews(const SharedCreation<ari::Texture>& given);
    void destroyResourceViews();

    // The sub-resource of the face's level with a shared owner of the texture; while no texture is
    // held, the empty surface with the target's record of why.
    HeldSurface pSurface(ari::CubeMapFace face, uint32_t level) const;
    // The render-target view of the face's level as a binding takes it: read with the device's
    // state under the target's lock.
    ViewForBinding<ari::RenderTargetView> rtvForBinding(ari::CubeMapFace face, uint32_t level) const;

    // The render-target view of the face's level, the whole-cube view and the texture as a clear,
    // a mip generation or a whole-texture copy takes them: while no texture is held, the empty
    // value with the target's record of why, read with it under the target's lock.
    TargetView<ari::RenderTargetView> rtvToClear(ari::CubeMapFace face, uint32_t level) const;
    TargetView<ari::ShaderResourceView> srvForMips() const;
    TargetTexture textureToCopy() const override;
    // The whole-cube view as a draw that samples the target binds it: read with the device's state
    // and the target's record under the target's lock.
    ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override;

    // The number of render-target views held (one per face and level while a texture is held).
    size_t renderTargetViewCount() const;
    uint32_t cubeDimensions() const { return cubeDimensions_; }

    // The view matrix of a face (0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z; any other number is +Z) for a
    // camera at `position`: it takes world points into the face camera's space.
    static void getCubeViewMatrix(int face, const Vector3& position, Matrix& out);
    // The left-handed perspective of a quarter turn with aspect 1 and reversed depth: the near
    // plane maps to depth 1, the far plane to 0.
    static void getProjectionMatrix(float nearPlane, float farPlane, Matrix& out);

    // Texture base.
    uint32_t width() const override { return cubeDimensions_; }
    uint32_t height() const override { return cubeDimensions_; }
    ari::ResourceFormat format() const override { return format_; }
    // The levels asked for: 0 when the full chain was.
    uint32_t getLevelCount() const override { return mipLevels_; }
    // Six faces of four bytes per texel at the top level, whatever the format and the levels
    // (saturating at 32 bits).
    uint32_t textureMemoryUsed() const override;
    bool isCubeMap() const override { return true; }
    void release() override;

    // Device events: the texture goes with the unmanaged objects and comes back with them.
    void deleteUnmanagedObjects() override;
    Created createUnmanagedObjects() override;

protected:
    // Joins the texture manager too, once whole.
    void onJoined(const Whole& whole) override;

private:
    // The texture, its whole-cube view and the view of the face's level without the target's
    // record, with shared owners: the empty value while no texture is held or when the target has
    // no such view (there are no depth-stencil views, and a shader-resource view only of face 0 of
    // a single-level cube). Every caller outside takes the forms above, which carry the record of
    // why one is missing (materials and copies through the texture base too).
    std::shared_ptr<ari::Texture> sharedTexture() const;
    ari::SharedTextureSubResource<ari::ShaderResourceView> sharedSRV() const;
    ari::SharedTextureSubResource<ari::RenderTargetView> getRTVSurface(ari::CubeMapFace face, uint32_t level) const;
    ari::SharedTextureSubResource<ari::ShaderResourceView> getSRVSurface(ari::CubeMapFace face, uint32_t level) const;
    ari::SharedTextureSubResource<ari::DepthStencilView> getDSVSurface(ari::CubeMapFace face, uint32_t level) const;
    // Test support: reads the raw views.
    template <class>
    friend class RawTargetViews;

    // What `get` takes from the views, with the record, read under the target's lock.
    template <class Held, class Get>
    TargetHeld<Held> heldWithRecord(Get get) const;
    // Why the target holds the views it holds (read under the target's lock).
    TargetRecord recordOf(const RenderTargetViews& views) const;
    // The description, written by `create` under the target's lock and read by the getters without
    // it (a memory count in a device walk, a binding on another thread): atomics, so a reader sees
    // each value whole.
    std::atomic<uint32_t> cubeDimensions_ = 0;
    std::atomic<uint32_t> mipLevels_ = 0;
    std::atomic<ari::ResourceFormat> format_ = ari::ResourceFormat::A8R8G8B8;
    // Read by threads that bind the target while the device walks drop and make it again.
    HeldAgainstWalks<RenderTargetViews> m_views;
    // The last creation's texture or one of its views was refused by the usable device (not by its
    // state). Written and read only under `m_views`' lock.
    bool refusedByTheDevice_ = false;
    // The caller's texture or its views were not made in the device's state. Under the same lock.
    bool waitingForTheDevice_ = false;
};

} // namespace Tavi
