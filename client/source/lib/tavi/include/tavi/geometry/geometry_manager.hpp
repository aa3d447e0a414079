// Tavi::GeometryManager: the registry of loaded geometry. It hands out one shared
// Tavi::GeometryData per .geometry resource, loaded through the geometry file loader on first
// request, and forgets it when its last reference goes. As a device callback it drops every
// geometry's GPU buffers when the device goes and rebuilds them afterwards in one task on the
// "Immediate queue" that reads each file again (on the calling thread when the task system is not
// running or refuses the task). Whoever waits for the rebuild does it itself when no task has
// started it, so a task the queue drops never leaves the waiter waiting. A first load joins the
// registry through the manager's first-load road (Tavi::FirstLoads): whole, and with the device
// walks that ran meanwhile applied to it. Device creation makes the one instance and shut-down
// deletes it; every geometry must be released by then.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "cstdrq/singleton.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/resources/first_loads.hpp"
#include "tavi/resources/manager_registry.hpp"

namespace Tavi {

class GeometryManager final : public DeviceCallback, public Singleton<GeometryManager> {
public:
    // The id of the placeholder entry: all bits set.
    static constexpr ResourceID PLACEHOLDER_ID{~uint64_t{0}};

    // Made by `make` (ended by `destroy`), the manager's start and end.
    using Singleton::destroy;
    using Singleton::make;
    explicit GeometryManager(const Made& made, Joining&& joining = {});

    // The geometry of a resource path (entered in the paths storage when new), or null.
    SmartPointer<GeometryData> get(std::string_view path);
    // The registered geometry of `id`, or a new one loaded from its file; null when the file is
    // missing or refused. No lock is held while a file loads: of two threads loading the same
    // new id, the first to register wins.
    SmartPointer<GeometryData> get(ResourceID id);
    // Forgets the entry of `id` when it is `geometry` (its destructor calls this).
    void remove(ResourceID id, const GeometryData* geometry);

    void deleteManagedObjects() override;
    Created createManagedObjects() override;
    // Returns once no rebuild is pending: a rebuild no task has started is done here.
    void waitForCreateManagedObjects();

private:
    friend Singleton<GeometryManager>;
    ~GeometryManager() override;
    // At the clear: finishes the pending rebuild and closes the registry, naming the geometries
    // still held (they live on with their holders).
    void detachBorrowers();

    class Rebuild;
    void rebuildPending();
    // Every registered live geometry that has elements, each with a reference.
    std::vector<SmartPointer<GeometryData>> geometriesWithElements() const;

    // Builds a geometry's GPU buffers again from its file; false (with an ERROR) when it cannot.
    static bool rebuild(GeometryData& geometry, const char* caller);

    ManagerRegistry<GeometryData> geometryMap_{"Geometry"};
    // The first-load road; the device walks go through it.
    FirstLoads loads_;
    SmartPointer<GeometryData> placeholder_;
    std::vector<SmartPointer<GeometryData>> pending_;
    // The rebuild handed to the task system, until a wait has seen it done.
    std::mutex m_rebuildLock;
    std::shared_ptr<Rebuild> m_rebuild;
};

} // namespace Tavi
