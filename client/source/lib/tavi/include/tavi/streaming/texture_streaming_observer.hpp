// Tavi::TextureStreamingObserver: texture streaming's view of the scene. Scene code registers the
// geometry instances that use streamed textures, each with a bounding sphere (fixed, or asked of a
// provider before every evaluation), and the observer keeps, for every streamed texture, the list
// of instances that use it with a usage factor. Before each background evaluation the observer
// takes the camera; the evaluation then gives every instance a screen size and a priority, from
// which the streaming manager chooses the mips of geometry textures.
//
// Instances exist twice: a front instance is what the scene registers and unregisters on the main
// thread at any time; its back instance is the compact copy the evaluation reads. Back instances
// are made and removed, and pending texture associations merged, only in the streaming manager's
// tick under the observer's lock, so an evaluation always sees a stable set.
//
// The tables have fixed capacities (32768 instances). A scene that registers more is refused in
// order: the registration returns the invalid handle with an ERROR, and that instance is simply
// not streamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "cstdrq/handle_array.hpp"
#include "cstdrq/smartpointer.hpp"
#include "math/bounding_sphere.hpp"
#include "math/vector3.hpp"
#include "tavi/streaming/texture_streaming.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"

namespace Tavi {

class Camera;

// The evaluated copy of a usage.
struct TextureGeometryInstanceBack {
    static constexpr uint16_t INVALID_HANDLE = TextureStreaming::INVALID_HANDLE;

    BoundingSphere boundingSphere;
    float screenSize = 0.0f;
    float priority = 0.0f;
};

// A usage as the scene registered it.
struct TextureGeometryInstanceFront {
    static constexpr uint16_t INVALID_HANDLE = TextureStreaming::INVALID_HANDLE;
    // `pendingAddIndex` of an instance that is not in the pending-add list.
    static constexpr uint32_t NOT_PENDING = 0xFFFFFFFFu;

    using BoundingSphereProvider = std::function<void(BoundingSphere&)>;

    // Set for dynamic usages, empty for static ones.
    BoundingSphereProvider boundingSphereProvider;
    // The sphere given at registration (static usages); zero for dynamic ones.
    BoundingSphere boundingSphere;
    // The back instance; invalid until the next tick makes it.
    uint16_t backHandle = TextureGeometryInstanceBack::INVALID_HANDLE;
    uint32_t pendingAddIndex = NOT_PENDING;
    // Texture associations queued for this instance and not merged yet.
    int32_t pendingAssociationCount = 0;
    // Whether at least one association has been merged.
    bool associated = false;
};

class TextureStreamingObserver {
public:
    // Front instances, back instances and every pending table hold up to this many entries.
    static constexpr std::size_t MAX_INSTANCES = 32768;

    struct PendingAssociation {
        uint16_t textureHandle = TextureStreaming::INVALID_HANDLE;
        uint16_t frontHandle = TextureGeometryInstanceFront::INVALID_HANDLE;
        float usageFactor = 0.0f;
        // The texture's registration when the usage was given (StreamableTextureView).
        uint32_t registration = 0;
    };
    struct PendingDissociation {
        uint16_t backHandle = TextureGeometryInstanceBack::INVALID_HANDLE;
    };
    // One back instance in a texture's usage list, with the largest factor it was given.
    struct TextureUsage {
        uint16_t backHandle = TextureGeometryInstanceBack::INVALID_HANDLE;
        float factor = 0.0f;
    };
    using TextureUsageList = std::vector<TextureUsage>;

    // What `updateCamera` takes of the camera and the back buffer.
    struct CameraState {
        Vector3 position;
        Vector3 forward;
        float nearPlane = 0.0f;
        float fov = 0.0f; // radians
        float screenWidth = 0.0f;
        float screenHeight = 0.0f;
    };

    // Makes every table at its full capacity. The first observer made while watchers are enabled
    // enters the two debug-drawing flags under "TextureStreaming/".
    TextureStreamingObserver();
    // Leaves the evaluation it was last handed to (through the link it keeps, whichever texture
    // manager is published now), waiting for a run of it; then removes the back instances still
    // listed for removal. Every usage must have been unregistered and removed by a tick before.
    ~TextureStreamingObserver();
    TextureStreamingObserver(const TextureStreamingObserver&) = delete;
    TextureStreamingObserver& operator=(const TextureStreamingObserver&) = delete;

    // Registration of a usage with a fixed sphere or with a provider asked before every
    // evaluation, on the main thread. The handle names the front instance until it is
    // unregistered; its back instance follows at the next tick. When the tables are full (the
    // registered usages and those still to be removed fill all 32768 places) the usage is refused
    // with an ERROR and the invalid handle.
    uint16_t registerStaticUsage(const BoundingSphere& sphere);
    uint16_t registerDynamicUsage(TextureGeometryInstanceFront::BoundingSphereProvider provider);
    // Removes the front instance at once and lists its back instance for removal at the next tick,
    // on the main thread. The caller first cancels its pending associations and clears its usages.
    // The invalid handle (a refused registration) is ignored.
    void unregisterUsage(uint16_t handle);

    // The tick's steps, on the main thread under the lock held exclusively: back instances for
    // the usages registered since the last tick, and the removal of those unregistered.
    void createBackInstances();
    void removeBackInstances();

    // Takes the camera's position, forward axis, near plane and field of view, and the render
    // context's back-buffer size, on the main thread.
    void updateCamera(const Camera& camera);
    // The same with the screen size given.
    void updateCamera(const Camera& camera, float screenWidth, float screenHeight);
    // Asks every dynamic usage's provider for its sphere and gives it to its back instance, on the
    // main thread; every front instance must have its back instance.
    void updateBoundingSpheres();
    // The screen size and priority of every back instance from the camera, off the main thread
    // under the lock held exclusively.
    void evaluateGeometry();

    // The pending texture associations and dissociations, filled by the streaming manager on the
    // main thread and merged into the usage lists at its tick.
    void addPendingAssociation(uint16_t textureHandle, uint16_t frontHandle, float usageFactor,
                               uint32_t registration = 0);
    void addPendingDissociation(uint16_t backHandle);
    const std::vector<PendingAssociation>& pendingAssociations() const { return m_pendingAssociations; }
    // Drops the pending associations of the front instance, from its last to its first, each
    // replaced by the last pending association, and counts them off the instance.
    void cancelPendingAssociations(uint16_t frontHandle);
    const std::vector<PendingDissociation>& pendingDissociations() const { return m_pendingDissociations; }
    // Whether a dissociation of the back instance waits for the next merge.
    bool isDissociationPending(uint16_t backHandle) const;
    // Merges the pending associations: each keeps one pair per back instance in its texture's
    // list with the largest factor given, and marks its front instance associated. Every front
    // instance named must have its back instance by now.
    // Each association is merged only while its texture's handle still holds the registration it
    // was given for (`registrationOf` answers 0 for a free handle); a list kept for an earlier
    // registration of the handle is emptied first. Without the function every association is
    // current.
    void flushPendingAssociation(absl::FunctionRef<uint32_t(uint16_t)> registrationOf);
    void flushPendingAssociation();
    // Merges the pending dissociations: the pair of each back instance leaves every list.
    // Every back instance keeps where its pairs sit, and every front instance where its pending
    // associations sit, so that the merges and the cancellations cost what is pending and the
    // pairs of the instance, not the whole table.
    void flushPendingDissociation();

    TextureGeometryInstanceFront& frontInstance(uint16_t handle) { return (*m_frontInstances)[handle]; }
    const TextureGeometryInstanceFront& frontInstance(uint16_t handle) const { return (*m_frontInstances)[handle]; }
    const TextureGeometryInstanceBack& backInstance(uint16_t handle) const { return (*m_backInstances)[handle]; }
    std::size_t frontInstanceCount() const { return m_frontInstances->size(); }
    std::size_t backInstanceCount() const { return m_backInstances->size(); }
    std::size_t pendingAddCount() const { return m_pendingAddBackInstancesList.size(); }
    std::size_t pendingRemoveCount() const { return m_pendingRemoveBackInstancesList.size(); }
    // The usage list of a streamed texture (handles 1 to 4096).
    const TextureUsageList& textureUsages(uint16_t textureHandle) const;
    // The registration the handle's usage list was merged for (0 before any merge): a list of an
    // earlier registration is not the current texture's.
    uint32_t usageRegistration(uint16_t textureHandle) const;
    const CameraState& camera() const { return m_camera; }

    // Held exclusively by the manager's tick while it merges and by the evaluation while it reads.
    std::shared_mutex& lock() { return m_lock; }

    // The process-wide debug-drawing flags behind the watchers; nothing in the renderer reads them.
    static bool drawDebugVolume();
    static bool drawDebugBounds();

private:
    friend class TextureStreamingManager::TextureStreamingEvalutionTask;

    using FrontInstances = HandleArray<TextureGeometryInstanceFront, MAX_INSTANCES>;
    using BackInstances = HandleArray<TextureGeometryInstanceBack, MAX_INSTANCES>;

    // Where one pair of a back instance sits: its texture's handle and its position in that list.
    struct PairPlace {
        uint16_t textureHandle = TextureStreaming::INVALID_HANDLE;
        uint32_t position = 0;
    };
    // Most instances draw with a texture or two: their places need no block of their own.
    using PairPlaces = absl::InlinedVector<PairPlace, 2>;

    uint16_t registerUsage(TextureGeometryInstanceFront instance);
    // The place of the back instance's pair in the texture's list, or null.
    PairPlace* placeOf(uint16_t backHandle, uint16_t textureHandle);
    // Empties a texture's list, with the places of its pairs.
    void clearTextureUsages(uint16_t textureHandle);

    std::unique_ptr<FrontInstances> m_frontInstances;
    std::vector<TextureUsageList> m_textureUsages;
    std::vector<uint32_t> m_usageRegistrations;
    // Indexed by back handle (0 unused): the places of the instance's pairs in the usage lists,
    // kept until a dissociation removes the pairs, and whether a dissociation is pending.
    std::vector<PairPlaces> m_pairPlaces;
    std::vector<bool> m_dissociationPending;
    // Indexed by front handle (0 unused): the positions of the instance's pending associations.
    std::vector<absl::InlinedVector<uint32_t, 2>> m_pendingAssociationPlaces;
    std::vector<uint16_t> m_pendingAddBackInstancesList;
    std::vector<uint16_t> m_pendingRemoveBackInstancesList;
    CameraState m_camera;
    std::unique_ptr<BackInstances> m_backInstances;
    std::vector<PendingAssociation> m_pendingAssociations;
    std::vector<PendingDissociation> m_pendingDissociations;
    std::shared_mutex m_lock;
    // Set by the first refused registration, so that a full scene logs once until a usage fits.
    bool m_refusing = false;
    // The evaluation this observer was last handed to (set by its `startEvaluation` on the main
    // thread): counted, it outlives its streaming manager, and the observer leaves it when it goes.
    SmartPointer<TextureStreamingManager::TextureStreamingEvalutionTask> m_evaluation;
};

} // namespace Tavi
