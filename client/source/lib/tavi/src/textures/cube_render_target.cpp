#include "tavi/textures/cube_render_target.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "math/math_constants.hpp"
#include "tavi/render_context.hpp"
#include "tavi_log.hpp"

namespace Tavi {

namespace {

constexpr ari::BindType kCubeBindFlags = static_cast<ari::BindType>(40); // SHADER_RESOURCE | RENDER_TARGET
// A cube texture has no per-subresource shader-resource views.
constexpr bool kNoPerSubresourceSRVs = false;

// The view of (level, face, element 0) in the array, or the empty value when the texture has none
// there (views the bind flags do not call for, shader-resource views of single faces).
template <class View>
ari::SharedTextureSubResource<View>
viewOf(const ResourceViewsArray<View>& array, const RenderTargetViews& views, ari::CubeMapFace face, uint32_t level,
       ari::SharedTextureSubResource<View> (RenderTargetViews::*get)(uint32_t, uint32_t, uint32_t) const) {
    const ari::Texture* texture = views.pTexture();
    if (texture == nullptr)
        return ari::SharedTextureSubResource<View>{};
    const uint32_t index = getResourceViewsArrayIndex(level, texture->getLevelCount(), ari::getCubeMapFaceIndex(face),
                                                      texture->getNumFaces(), 0, texture->getNumArrayElements());
    if (index >= array.size() || !array[index])
        return ari::SharedTextureSubResource<View>{};
    return (views.*get)(level, ari::getCubeMapFaceIndex(face), 0);
}

// Rotations about Y and X by an angle, as rows; sine and cosine in single precision.
Matrix rotationY(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix({c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1});
}

Matrix rotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix({1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1});
}

Matrix faceRotation(int face) {
    const float quarter = MATH_PI / 2.0f;
    switch (face) {
    case 0:
        return rotationY(quarter);
    case 1:
        return rotationY(-quarter);
    case 2:
        return rotationX(-quarter);
    case 3:
        return rotationX(quarter);
    case 5:
        return rotationY(MATH_PI);
    default:
        return Matrix::identity();
    }
}

} // namespace

CubeRenderTarget::CubeRenderTarget(std::string resourceID, Joining&& joining)
    : BaseTexture(std::move(resourceID), ari::Pool::GPU_READ_WRITE),
      DeviceCallback(std::move(joining), JoiningAs<CubeRenderTarget>()) {}

void CubeRenderTarget::onJoined(const Whole& whole) { joinTextureManager(whole); }

CubeRenderTarget::~CubeRenderTarget() {
    delFromManager();
    // No device event may reach the target while its parts go.
    leaveDeviceCallbacks();
    release();
}

bool CubeRenderTarget::create(uint32_t cubeDimensions, ari::ResourceFormat format, uint32_t mipLevels) {
    ZQ_GUARD;
    RQ_ASSERT_DEV_TEXT(cubeDimensions > 0, "cubeDimensions_ > 0");
    // The texture of earlier values goes first: every getter describes the values given here, so
    // the texture must be made from them too. Taken under the target's lock, which the device
    // events take before they read the description: a walk on another thread sees the target
    // undescribed (and leaves it) or described whole.
    m_views.change([&](RenderTargetViews& views) {
        views.clear();
        cubeDimensions_ = cubeDimensions;
        format_ = format;
        mipLevels_ = mipLevels;
        refusedByTheDevice_ = false;
    });
    // Recorded as a walk records its hook's answer: not made now, it is asked for again at the next
    // frame start (or by the next creation walk).
    static_cast<void>(createOutsideWalk(Kind::UNMANAGED, [this] { return createUnmanagedObjects(); }));
    return m_views.read([](const RenderTargetViews& views) { return !views.empty(); });
}

DeviceCallback::Created CubeRenderTarget::createUnmanagedObjects() {
    ZQ_GUARD;
    // Borrowed for the making, on whichever thread: without a reachable render context, or before a
    // device is selected, the texture waits for the next device's creation, which calls here.
    const RenderContextUse context = borrowRenderContext();
    if (!context || !context->isDeviceSelected())
        return Created::ASK_AGAIN;
    // Decided and made under the lock: a thread binding the target waits for the whole of it. A
    // target not described yet (joined, its `create` still to come) has nothing to make. Refused
    // by the device, or not made in its state, the texture is asked for again by the next walk.
    enum class Allocation { MADE, NOTHING_TO_MAKE, ASK_AGAIN };
    const Allocation allocation = m_views.change([&](RenderTargetViews& views) {
        if (!views.empty() || cubeDimensions_ == 0)
            return Allocation::NOTHING_TO_MAKE;
        // The size comes from the caller, the limits from the device's record: a face past them is
        // refused as the device would refuse it, until the target is described anew.
        const ari::device::DeviceCaps& caps = context->createdDeviceInfo().caps_;
        if (cubeDimensions_ > caps.maxTextureWidth_ || cubeDimensions_ > caps.maxTextureHeight_) {
            TAVI_LOG(ERROR, "CubeRenderTarget::create: %u is past the device's limits of %u x %u\n", cubeDimensions_,
                     caps.maxTextureWidth_, caps.maxTextureHeight_);
            refusedByTheDevice_ = true;
            return Allocation::NOTHING_TO_MAKE;
        }
        Creation<ari::Texture> made =
            context->createCubeTexture({}, cubeDimensions_, mipLevels_, 1, ari::UsageFlags::NONE, kCubeBindFlags,
                                       format_, pool(), "CubeRenderTarget");
        refusedByTheDevice_ = false;
        waitingForTheDevice_ = false;
        const bool textureMade = made.object() != nullptr;
        // UNKNOWN: every view takes the texture's own format. Whole or nothing: a view refused
        // drops the texture too, and the target records the views' answer as the texture's.
        switch (views.create(share(std::move(made)), kNoPerSubresourceSRVs, ari::ResourceFormat::UNKNOWN)) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            return Allocation::MADE;
        case Xjfx::DeviceAnswer::MAKES_NONE:
            break;
        case Xjfx::DeviceAnswer::REFUSED:
            refusedByTheDevice_ = true;
            break;
        }
        TAVI_LOG(ERROR, textureMade ? "CubeRenderTarget::create: error creating the cubetexture's views.\n"
                                    : "CubeRenderTarget::create: error creating the cubetexture.\n");
        return Allocation::ASK_AGAIN;
    });
    switch (allocation) {
    case Allocation::MADE:
        setStatus(STATUS_READY);
        return Created::SETTLED;
    case Allocation::NOTHING_TO_MAKE:
        return Created::SETTLED;
    case Allocation::ASK_AGAIN:
        break;
    }
    return Created::ASK_AGAIN;
}

void CubeRenderTarget::deleteUnmanagedObjects() { destroyResourceViews(); }

void CubeRenderTarget::release() { deleteUnmanagedObjects(); }

void CubeRenderTarget::createResourceViews(const SharedCreation<ari::Texture>& given) {
    // UNKNOWN: every view takes the texture's own format. The texture's making and its views'
    // answer are recorded as the target's own.
    m_views.change([&](RenderTargetViews& views) {
        refusedByTheDevice_ = false;
        waitingForTheDevice_ = false;
        switch (views.create(given, kNoPerSubresourceSRVs, ari::ResourceFormat::UNKNOWN)) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            break;
        case Xjfx::DeviceAnswer::MAKES_NONE:
            waitingForTheDevice_ = true;
            break;
        case Xjfx::DeviceAnswer::REFUSED:
            refusedByTheDevice_ = true;
            break;
        }
    });
}

void CubeRenderTarget::destroyResourceViews() {
    m_views.change([](RenderTargetViews& views) { views.clear(); });
}

size_t CubeRenderTarget::renderTargetViewCount() const {
    return m_views.read([](const RenderTargetViews& views) { return views.rtvs().size(); });
}

std::shared_ptr<ari::Texture> CubeRenderTarget::sharedTexture() const {
    return m_views.read([](const RenderTargetViews& views) { return views.sharedTexture(); });
}

ari::SharedTextureSubResource<ari::ShaderResourceView> CubeRenderTarget::sharedSRV() const {
    return m_views.read([](const RenderTargetViews& views) {
        return views.sharedSRV() ? ari::SharedTextureSubResource<ari::ShaderResourceView>(views.sharedTexture(),
                                                                                          views.sharedSRV(), 0, 0)
                                 : ari::SharedTextureSubResource<ari::ShaderResourceView>{};
    });
}

TargetRecord CubeRenderTarget::recordOf(const RenderTargetViews& views) const {
    if (!views.empty()) {
        return TargetRecord::MADE;
    }
    if (refusedByTheDevice_) {
        return TargetRecord::REFUSED_BY_THE_DEVICE;
    }
    // Described by `create` and not made: its creation or a walk found no texture, and the next
    // device event makes it.
    return cubeDimensions_ == 0 && !waitingForTheDevice_ ? TargetRecord::NOTHING_ASKED
                                                         : TargetRecord::WAITING_FOR_A_WALK;
}

HeldSurface CubeRenderTarget::pSurface(ari::CubeMapFace face, uint32_t level) const {
    return m_views.read([&](const RenderTargetViews& views) {
        return HeldSurface(
            views.empty() ? ari::HeldTextureSubResource()
                          : ari::HeldTextureSubResource(views.sharedTexture(), level, ari::getCubeMapFaceIndex(face)),
            recordOf(views));
    });
}

ari::SharedTextureSubResource<ari::RenderTargetView> CubeRenderTarget::getRTVSurface(ari::CubeMapFace face,
                                                                                     uint32_t level) const {
    return m_views.read([&](const RenderTargetViews& views) {
        return viewOf(views.rtvs(), views, face, level, &RenderTargetViews::getRTV);
    });
}

ViewForBinding<ari::RenderTargetView> CubeRenderTarget::rtvForBinding(ari::CubeMapFace face, uint32_t level) const {
    return m_views.read([&](const RenderTargetViews& views) {
        // A cube target is made whole or not at all by its creation and the walks.
        return ViewForBinding<ari::RenderTargetView>{
            viewOf(views.rtvs(), views, face, level, &RenderTargetViews::getRTV),
            RenderTargetConfiguration::stateAtBinding(), recordOf(views)};
    });
}

template <class Held, class Get>
TargetHeld<Held> CubeRenderTarget::heldWithRecord(Get get) const {
    return m_views.read([&](const RenderTargetViews& views) {
        return TargetHeld<Held>(views.empty() ? Held() : Held(get(views)), recordOf(views));
    });
}

TargetView<ari::RenderTargetView> CubeRenderTarget::rtvToClear(ari::CubeMapFace face, uint32_t level) const {
    return heldWithRecord<HeldView<ari::RenderTargetView>>([&](const RenderTargetViews& views) {
        return viewOf(views.rtvs(), views, face, level, &RenderTargetViews::getRTV);
    });
}

TargetView<ari::ShaderResourceView> CubeRenderTarget::srvForMips() const {
    return heldWithRecord<HeldView<ari::ShaderResourceView>>([](const RenderTargetViews& views) {
        return HeldView<ari::ShaderResourceView>(views.sharedSRV(), views.sharedTexture());
    });
}

TargetTexture CubeRenderTarget::textureToCopy() const {
    return heldWithRecord<std::shared_ptr<ari::Texture>>(
        [](const RenderTargetViews& views) { return views.sharedTexture(); });
}

ViewForBinding<ari::ShaderResourceView> CubeRenderTarget::srvForDrawing() const {
    return m_views.read([this](const RenderTargetViews& views) {
        return ViewForBinding<ari::ShaderResourceView>{
            views.sharedSRV()
                ? ari::SharedTextureSubResource<ari::ShaderResourceView>(views.sharedTexture(), views.sharedSRV(), 0, 0)
                : ari::SharedTextureSubResource<ari::ShaderResourceView>{},
            RenderTargetConfiguration::stateAtBinding(), recordOf(views)};
    });
}

ari::SharedTextureSubResource<ari::ShaderResourceView> CubeRenderTarget::getSRVSurface(ari::CubeMapFace face,
                                                                                       uint32_t level) const {
    return m_views.read([&](const RenderTargetViews& views) {
        return viewOf(views.srvs(), views, face, level, &RenderTargetViews::getSRV);
    });
}

ari::SharedTextureSubResource<ari::DepthStencilView> CubeRenderTarget::getDSVSurface(ari::CubeMapFace face,
                                                                                     uint32_t level) const {
    return m_views.read([&](const RenderTargetViews& views) {
        return viewOf(views.dsvs(), views, face, level, &RenderTargetViews::getDSV);
    });
}

uint32_t CubeRenderTarget::textureMemoryUsed() const {
    // Six faces of four bytes per texel, counted in 64 bits: the edge may reach 16,384, where the
    // product no longer fits 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(cubeDimensions_) * cubeDimensions_ * 24;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

void CubeRenderTarget::getCubeViewMatrix(int face, const Vector3& position, Matrix& out) {
    ZQ_GUARD;
    Matrix mView = faceRotation(face);
    mView.row(3) = Vector4(position.x, position.y, position.z, 1.0f);
    const bool inverted = out.invert(mView);
    RQ_ASSERT_TEXT(inverted, "mView.invert()");
}

void CubeRenderTarget::getProjectionMatrix(float nearPlane, float farPlane, Matrix& out) {
    const float halfAngle = MATH_PI / 4.0f;
    const float s = std::cos(halfAngle) / std::sin(halfAngle);
    const float q = nearPlane / (nearPlane - farPlane);
    out = Matrix({s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, q, 1}, {0, 0, -q * farPlane, 0});
}

} // namespace Tavi
