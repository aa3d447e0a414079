#include "tavi/streaming/texture_streaming_observer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/ends_at_exit.hpp"
#include "streaming_log.hpp"
#include "tavi/camera.hpp"
#include "tavi/render_context.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/swap_chain.hpp"

namespace Tavi {

namespace {
using core::threading::MainThreadTracker;

// The debug-drawing flags; only their watchers read and write them.
bool s_drawDebugVolume = false;
bool s_drawDebugBounds = false;
std::atomic<bool> s_watchersAdded{false};

// Pi / 6 (30 degrees): at or below this field of view the view counts as zoomed.
constexpr float kZoomedFov = 0.5235988f;
// sqrt(2) / 2, the screen-size scale of a field of view f being this over tan(f / 2).
constexpr float kHalfDiagonal = 0.70710677f;
// The scale at a 60-degree field of view, the floor of a zoomed view.
constexpr float kScaleAt60Degrees = 1.2247449f;
// Priorities fall from this by the distance of the sphere along the view axis.
constexpr float kTopPriority = 50000.0f;
// Distance behind the camera counts this much more than distance in front of it.
constexpr float kBehindPenalty = 1.5f;
} // namespace

TextureStreamingObserver::TextureStreamingObserver()
    : m_frontInstances(std::make_unique<FrontInstances>()), m_textureUsages(TextureStreaming::MAX_STREAMED_TEXTURES),
      m_usageRegistrations(TextureStreaming::MAX_STREAMED_TEXTURES, 0), m_pairPlaces(MAX_INSTANCES + 1),
      m_dissociationPending(MAX_INSTANCES + 1, false), m_pendingAssociationPlaces(MAX_INSTANCES + 1),
      m_backInstances(std::make_unique<BackInstances>()) {
    ZQ_GUARD;
    m_pendingAddBackInstancesList.reserve(MAX_INSTANCES);
    m_pendingRemoveBackInstancesList.reserve(MAX_INSTANCES);
    m_pendingAssociations.reserve(MAX_INSTANCES);
    m_pendingDissociations.reserve(MAX_INSTANCES);
    // Once per process: the flags outlive every observer.
    if (Watchers::hasRootWatcher() && !s_watchersAdded.exchange(true)) {
        // The flags' watchers' link ends at the process's end.
        // (A watcher link's end is its exit road: it waits for the reads under way and cuts off the rest.)
        RQ_ENDS_AT_EXIT(static Watchers::WatcherLink flags);
        Watchers::addDataWatcher("TextureStreaming/DrawDebugVolume", s_drawDebugVolume, flags, Watchers::WT_READ_WRITE,
                                 "Draw front-end streamed objects bounding spheres");
        Watchers::addDataWatcher("TextureStreaming/DrawDebugBounds", s_drawDebugBounds, flags, Watchers::WT_READ_WRITE,
                                 "Draw back-end streamed objects screen bounds");
    }
}

TextureStreamingObserver::~TextureStreamingObserver() {
    ZQ_GUARD;
    // Through the link to the evaluation it was handed to, not through a manager looked up now:
    // that evaluation may outlive the texture manager's instance (its end under way) and its
    // streaming manager.
    if (m_evaluation) {
        m_evaluation->leave(*this);
        m_evaluation = nullptr;
    }
    removeBackInstances();
    RQ_ASSERT_TEXT(m_frontInstances->size() == 0, "m_frontInstances.size() == 0");
    RQ_ASSERT_TEXT(m_backInstances->size() == 0, "m_backInstances.size() == 0");
}

bool TextureStreamingObserver::drawDebugVolume() { return s_drawDebugVolume; }
bool TextureStreamingObserver::drawDebugBounds() { return s_drawDebugBounds; }

uint16_t TextureStreamingObserver::registerStaticUsage(const BoundingSphere& sphere) {
    TextureGeometryInstanceFront instance;
    instance.boundingSphere = sphere;
    return registerUsage(std::move(instance));
}

uint16_t TextureStreamingObserver::registerDynamicUsage(TextureGeometryInstanceFront::BoundingSphereProvider provider) {
    TextureGeometryInstanceFront instance;
    instance.boundingSphereProvider = std::move(provider);
    return registerUsage(std::move(instance));
}

uint16_t TextureStreamingObserver::registerUsage(TextureGeometryInstanceFront instance) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    // Every registered usage gets a back instance at the next tick, which makes them before it
    // removes the unregistered ones: the usages and the removals still listed must fit together.
    if (m_frontInstances->size() + m_pendingRemoveBackInstancesList.size() >= MAX_INSTANCES) {
        if (!m_refusing) {
            STREAMING_LOG(ERROR,
                          "Texture streaming observer is full (%zu geometry instances): further instances are not "
                          "streamed\n",
                          MAX_INSTANCES);
            m_refusing = true;
        }
        return TextureGeometryInstanceFront::INVALID_HANDLE;
    }
    m_refusing = false;
    instance.backHandle = TextureGeometryInstanceBack::INVALID_HANDLE;
    instance.pendingAddIndex = static_cast<uint32_t>(m_pendingAddBackInstancesList.size());
    instance.pendingAssociationCount = 0;
    instance.associated = false;
    const uint16_t handle = m_frontInstances->add(std::move(instance));
    m_pendingAddBackInstancesList.push_back(handle);
    return handle;
}

void TextureStreamingObserver::unregisterUsage(uint16_t handle) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    if (handle == TextureGeometryInstanceFront::INVALID_HANDLE)
        return;
    const TextureGeometryInstanceFront& instance = frontInstance(handle);
    if (instance.backHandle != TextureGeometryInstanceBack::INVALID_HANDLE)
        m_pendingRemoveBackInstancesList.push_back(instance.backHandle);
    if (instance.pendingAddIndex != TextureGeometryInstanceFront::NOT_PENDING) {
        RQ_ASSERT_TEXT(!m_pendingAddBackInstancesList.empty(), "m_pendingAddBackInstancesList.size()");
        const uint16_t moved = m_pendingAddBackInstancesList.back();
        m_pendingAddBackInstancesList[instance.pendingAddIndex] = moved;
        frontInstance(moved).pendingAddIndex = instance.pendingAddIndex;
        m_pendingAddBackInstancesList.pop_back();
    }
    m_frontInstances->remove(handle);
}

void TextureStreamingObserver::createBackInstances() {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    for (const uint16_t frontHandle : m_pendingAddBackInstancesList) {
        TextureGeometryInstanceFront& instance = frontInstance(frontHandle);
        TextureGeometryInstanceBack back;
        back.boundingSphere = instance.boundingSphere;
        instance.backHandle = m_backInstances->add(back);
        instance.pendingAddIndex = TextureGeometryInstanceFront::NOT_PENDING;
    }
    m_pendingAddBackInstancesList.clear();
}

void TextureStreamingObserver::removeBackInstances() {
    ZQ_GUARD;
    for (const uint16_t backHandle : m_pendingRemoveBackInstancesList)
        m_backInstances->remove(backHandle);
    m_pendingRemoveBackInstancesList.clear();
}

void TextureStreamingObserver::updateCamera(const Camera& camera) {
    // Without a back buffer now, the screen of the last one described: the device makes it again.
    // Without a swap chain (a start-up that made none, a shut-down under way) the first size.
    const BackBufferSize screen = shownSize(borrowedBackBuffer());
    updateCamera(camera, static_cast<float>(screen.width), static_cast<float>(screen.height));
}

void TextureStreamingObserver::updateCamera(const Camera& camera, float screenWidth, float screenHeight) {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    const Vector4& forward = camera.invView().row(2);
    m_camera.position = camera.position();
    m_camera.forward = Vector3(forward.x, forward.y, forward.z);
    m_camera.nearPlane = camera.nearPlane();
    m_camera.fov = camera.fov();
    m_camera.screenWidth = screenWidth;
    m_camera.screenHeight = screenHeight;
}

void TextureStreamingObserver::updateBoundingSpheres() {
    ZQ_GUARD;
    RQ_ASSERT(MainThreadTracker::isCurrentThreadMain());
    for (TextureGeometryInstanceFront& instance : *m_frontInstances) {
        RQ_ASSERT_TEXT(instance.backHandle != TextureGeometryInstanceFront::INVALID_HANDLE,
                       "frontInstance.backHandle != TextureGeometryInstanceFront::INVALID_HANDLE");
        if (instance.boundingSphereProvider) {
            BoundingSphere sphere;
            instance.boundingSphereProvider(sphere);
            (*m_backInstances)[instance.backHandle].boundingSphere = sphere;
        }
    }
}

void TextureStreamingObserver::evaluateGeometry() {
    ZQ_GUARD;
    RQ_ASSERT(!MainThreadTracker::isCurrentThreadMain());
    const CameraState& camera = m_camera;
    const float fov = camera.fov;
    const float screen = std::max(camera.screenWidth, camera.screenHeight);
    const float offAxisExponent = kZoomedFov / fov;
    const float scale = kHalfDiagonal / std::tan(fov * 0.5f) * screen;
    const float floorScale = kScaleAt60Degrees * screen;
    const bool zoomed = fov <= kZoomedFov;

    for (TextureGeometryInstanceBack& instance : *m_backInstances) {
        const Vector3 d = instance.boundingSphere.center - camera.position;
        const float r = instance.boundingSphere.radius;
        // The squared distance to the sphere's horizon, held at the near plane so that a camera
        // inside the sphere still gives a finite size.
        float t = d.lengthSquared() - r * r;
        if (t < camera.nearPlane)
            t = camera.nearPlane;
        const float inv = 1.0f / std::sqrt(t);
        float size = r * scale * inv;
        if (zoomed) {
            // Off the view axis a zoomed view sees less of the sphere, but never less than a
            // 60-degree view would.
            const float cosA = dot(camera.forward, d.normalised());
            size = cosA > 0.0f ? size * std::pow(cosA, offAxisExponent) : 0.0f;
            size = std::max(r * floorScale * inv, size);
        }
        instance.screenSize = size;

        const float z = dot(camera.forward, d);
        float e = std::max(std::fabs(z) - r, 0.0f);
        if (z < 0.0f)
            e *= kBehindPenalty;
        instance.priority = kTopPriority - e;
    }
}

void TextureStreamingObserver::addPendingAssociation(uint16_t textureHandle, uint16_t frontHandle, float usageFactor,
                                                     uint32_t registration) {
    RQ_ASSERT(textureHandle != TextureStreaming::INVALID_HANDLE &&
              textureHandle <= TextureStreaming::MAX_STREAMED_TEXTURES);
    ++frontInstance(frontHandle).pendingAssociationCount;
    m_pendingAssociationPlaces[frontHandle].push_back(static_cast<uint32_t>(m_pendingAssociations.size()));
    m_pendingAssociations.push_back(PendingAssociation{textureHandle, frontHandle, usageFactor, registration});
}

void TextureStreamingObserver::cancelPendingAssociations(uint16_t frontHandle) {
    TextureGeometryInstanceFront& instance = frontInstance(frontHandle);
    auto& places = m_pendingAssociationPlaces[frontHandle];
    std::sort(places.begin(), places.end(), std::greater<>());
    for (const uint32_t position : places) {
        // The last entry is another instance's: this one's later entries have gone already.
        const uint32_t last = static_cast<uint32_t>(m_pendingAssociations.size() - 1);
        if (position != last) {
            const PendingAssociation moved = m_pendingAssociations[last];
            m_pendingAssociations[position] = moved;
            auto& movedPlaces = m_pendingAssociationPlaces[moved.frontHandle];
            *std::find(movedPlaces.begin(), movedPlaces.end(), last) = position;
        }
        m_pendingAssociations.pop_back();
        --instance.pendingAssociationCount;
    }
    places.clear();
}

void TextureStreamingObserver::addPendingDissociation(uint16_t backHandle) {
    RQ_ASSERT(backHandle != TextureGeometryInstanceBack::INVALID_HANDLE && backHandle <= MAX_INSTANCES);
    m_pendingDissociations.push_back(PendingDissociation{backHandle});
    m_dissociationPending[backHandle] = true;
}

bool TextureStreamingObserver::isDissociationPending(uint16_t backHandle) const {
    RQ_ASSERT(backHandle <= MAX_INSTANCES);
    return m_dissociationPending[backHandle];
}

TextureStreamingObserver::PairPlace* TextureStreamingObserver::placeOf(uint16_t backHandle, uint16_t textureHandle) {
    PairPlaces& places = m_pairPlaces[backHandle];
    const auto place = std::find_if(places.begin(), places.end(),
                                    [textureHandle](const PairPlace& p) { return p.textureHandle == textureHandle; });
    return place != places.end() ? &*place : nullptr;
}

void TextureStreamingObserver::clearTextureUsages(uint16_t textureHandle) {
    TextureUsageList& usages = m_textureUsages[textureHandle - 1u];
    for (const TextureUsage& usage : usages) {
        PairPlaces& places = m_pairPlaces[usage.backHandle];
        PairPlace* place = placeOf(usage.backHandle, textureHandle);
        RQ_ASSERT(place != nullptr);
        *place = places.back();
        places.pop_back();
    }
    usages.clear();
}

void TextureStreamingObserver::flushPendingAssociation() {
    flushPendingAssociation([this](uint16_t textureHandle) { return m_usageRegistrations[textureHandle - 1]; });
}

void TextureStreamingObserver::flushPendingAssociation(absl::FunctionRef<uint32_t(uint16_t)> registrationOf) {
    ZQ_GUARD;
    for (const PendingAssociation& association : m_pendingAssociations) {
        m_pendingAssociationPlaces[association.frontHandle].clear();
        TextureGeometryInstanceFront& instance = frontInstance(association.frontHandle);
        const uint16_t backHandle = instance.backHandle;
        RQ_ASSERT(backHandle != TextureGeometryInstanceBack::INVALID_HANDLE);
        RQ_ASSERT_TEXT(instance.pendingAssociationCount > 0, "frontInstance.pendingAssociationCount > 0");
        // A usage of a texture that has gone since (its handle free, or another texture's now) is
        // dropped; the first usage of a new registration starts the handle's list afresh.
        const uint16_t textureHandle = association.textureHandle;
        const std::size_t index = textureHandle - 1u;
        if (registrationOf(textureHandle) != association.registration) {
            --instance.pendingAssociationCount;
            continue;
        }
        TextureUsageList& usages = m_textureUsages[index];
        if (m_usageRegistrations[index] != association.registration) {
            clearTextureUsages(textureHandle);
            m_usageRegistrations[index] = association.registration;
        }
        if (const PairPlace* place = placeOf(backHandle, textureHandle)) {
            TextureUsage& pair = usages[place->position];
            pair.factor = std::max(pair.factor, association.usageFactor);
        } else {
            m_pairPlaces[backHandle].push_back(PairPlace{textureHandle, static_cast<uint32_t>(usages.size())});
            usages.push_back(TextureUsage{backHandle, association.usageFactor});
        }
        instance.associated = true;
        --instance.pendingAssociationCount;
    }
    m_pendingAssociations.clear();
}

void TextureStreamingObserver::flushPendingDissociation() {
    ZQ_GUARD;
    for (const PendingDissociation& dissociation : m_pendingDissociations) {
        // Each pair leaves its list, the list's last pair taking its position.
        for (const PairPlace& place : m_pairPlaces[dissociation.backHandle]) {
            TextureUsageList& usages = m_textureUsages[place.textureHandle - 1u];
            const TextureUsage last = usages.back();
            usages.pop_back();
            if (place.position == usages.size())
                continue;
            usages[place.position] = last;
            PairPlace* moved = placeOf(last.backHandle, place.textureHandle);
            RQ_ASSERT(moved != nullptr);
            moved->position = place.position;
        }
        m_pairPlaces[dissociation.backHandle].clear();
        m_dissociationPending[dissociation.backHandle] = false;
    }
    m_pendingDissociations.clear();
}

const TextureStreamingObserver::TextureUsageList&
TextureStreamingObserver::textureUsages(uint16_t textureHandle) const {
    RQ_ASSERT(textureHandle != TextureStreaming::INVALID_HANDLE &&
              textureHandle <= TextureStreaming::MAX_STREAMED_TEXTURES);
    return m_textureUsages[textureHandle - 1];
}

uint32_t TextureStreamingObserver::usageRegistration(uint16_t textureHandle) const {
    RQ_ASSERT(textureHandle != TextureStreaming::INVALID_HANDLE &&
              textureHandle <= TextureStreaming::MAX_STREAMED_TEXTURES);
    return m_usageRegistrations[textureHandle - 1];
}

} // namespace Tavi
