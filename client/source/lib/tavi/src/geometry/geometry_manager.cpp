#include "tavi/geometry/geometry_manager.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "tavi_log.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry_data_loader.hpp"

namespace Tavi {

// The rebuild of the pending geometries, done by a task of the "Immediate queue" or by whoever
// waits for it first. The task may outlive the manager holding this, but it reaches the manager
// only when it takes the rebuild, and the manager's last wait (in its destructor) takes it or
// waits for the task that did.
class GeometryManager::Rebuild final : public Concurrency::SharedWork {
public:
    explicit Rebuild(GeometryManager* manager) : m_manager(manager) {}

private:
    void run() override { m_manager->rebuildPending(); }

    GeometryManager* const m_manager;
};

GeometryManager::GeometryManager(const Made& made, Joining&& joining)
    : DeviceCallback(std::move(joining), JoiningAs<GeometryManager>()), Singleton(made) {
    ZQ_GUARD;
    placeholder_ = SmartPointer<GeometryData>(new GeometryData(PLACEHOLDER_ID));
    geometryMap_.insert(PLACEHOLDER_ID, placeholder_.get());
}

GeometryManager::~GeometryManager() {
    ZQ_GUARD;
    leaveDeviceCallbacks();
    // A rebuild a device walk queued after the clear holds geometries that are in no registry.
    waitForCreateManagedObjects();
}

void GeometryManager::detachBorrowers() {
    ZQ_GUARD;
    // The pending rebuild holds its geometries itself: done (or waited for) while the manager is
    // still published, so a geometry it held last leaves the map as it goes.
    waitForCreateManagedObjects();
    geometryMap_.erase(PLACEHOLDER_ID, placeholder_.get());
    // A geometry dropped from here on finds no manager and is in no registry; a thread still
    // inside the manager registers nothing more.
    geometryMap_.close();
}

SmartPointer<GeometryData> GeometryManager::get(std::string_view path) {
    ZQ_GUARD;
    return get(resmgr::getResourceId(path.data(), path.size()));
}

SmartPointer<GeometryData> GeometryManager::get(ResourceID id) {
    ZQ_GUARD;
    if (SmartPointer<GeometryData> found = geometryMap_.find(id)) {
        return found;
    }
    // Announced before the file is read: a device walk from here on reaches the load.
    FirstLoads::Ticket ticket = loads_.begin(resmgr::getResourcePath(id));
    const geometry_data::MergedGeometryPrototypePtr prototype = geometry_data::loadGeometryPrototype(id);
    if (!prototype) {
        return nullptr;
    }
    SmartPointer<GeometryData> created(new GeometryData(id));
    if (!created->init(red::ppa::load<MergedGeometryPrototype>(prototype.get()))) {
        TAVI_LOG_IN("Other", ERROR, "GeometryManager::get: geometry '%s' is damaged and was not loaded\n",
                    created->getResourcePath().c_str());
        return nullptr;
    }
    for (;;) {
        SmartPointer<GeometryData> registered;
        const FirstLoads::Missed missed =
            loads_.joinOrMissed(ticket, [&] { registered = geometryMap_.insert(id, created.get()); });
        if (!missed) {
            // A geometry another thread registered meanwhile is the answer; ours is then dropped.
            // None on a manager whose end has closed the registry (the caller's borrow was taken
            // before the end began): ours goes here, while the end still waits for that borrow.
            if (!registered) {
                TAVI_LOG_IN("Other", WARNING, "GeometryManager::get: the manager has ended; '%s' is not handed out\n",
                            created->getResourcePath().c_str());
            }
            return registered;
        }
        // Still this thread's own: the buffers made for the device's objects of before go, and
        // come back from the file when the device is there again.
        created->deleteManagedObjects();
        if (missed.reload) {
            rebuild(*created, "GeometryManager::get");
        }
    }
}

bool GeometryManager::rebuild(GeometryData& geometry, const char* caller) {
    const geometry_data::MergedGeometryPrototypePtr prototype =
        geometry_data::loadGeometryPrototype(geometry.getResourceId());
    // A file gone or damaged since the first load leaves its geometry without buffers.
    if (!prototype || !geometry.createManagedObjects(red::ppa::load<MergedGeometryPrototype>(prototype.get()))) {
        TAVI_LOG_IN("Other", ERROR, "%s: unable to reload geometry %s\n", caller, geometry.getResourcePath().c_str());
        return false;
    }
    return true;
}

void GeometryManager::remove(ResourceID id, const GeometryData* geometry) {
    ZQ_GUARD;
    geometryMap_.erase(id, geometry);
}

std::vector<SmartPointer<GeometryData>> GeometryManager::geometriesWithElements() const {
    // References are taken under the map's lock and dropped after it: a last reference dropped
    // inside the walk would have the dying geometry wait for the lock the walk holds.
    std::vector<SmartPointer<GeometryData>> geometries;
    geometryMap_.for_each([&geometries](const ResourceID&, GeometryData* geometry) {
        if (geometry->hasElements() && geometry->incRefIfNotZero()) {
            geometries.emplace_back(geometry, true);
        }
    });
    return geometries;
}

void GeometryManager::deleteManagedObjects() {
    ZQ_GUARD;
    waitForCreateManagedObjects();
    std::vector<SmartPointer<GeometryData>> geometries;
    loads_.walk(FirstLoads::Walk::DEVICE_GONE, {}, [&] { geometries = geometriesWithElements(); });
    for (const SmartPointer<GeometryData>& geometry : geometries) {
        geometry->deleteManagedObjects();
    }
}

DeviceCallback::Created GeometryManager::createManagedObjects() {
    ZQ_GUARD;
    waitForCreateManagedObjects();
    loads_.walk(FirstLoads::Walk::DEVICE_BACK, {}, [&] { pending_ = geometriesWithElements(); });
    // Each geometry keeps its own answer: the walk hands the rebuild on and is settled.
    if (pending_.empty()) {
        return Created::SETTLED;
    }
    auto rebuild = std::make_shared<Rebuild>(this);
    // Without the task system, or when its queue refuses the task, the work is done here.
    if (!Concurrency::SharedWork::start(rebuild, Concurrency::findQueueLink(Concurrency::QueueType::Immediate))) {
        rebuild->finish();
        return Created::SETTLED;
    }
    const std::lock_guard lock(m_rebuildLock);
    m_rebuild = std::move(rebuild);
    return Created::SETTLED;
}

void GeometryManager::rebuildPending() {
    ZQ_GUARD;
    for (const SmartPointer<GeometryData>& geometry : pending_) {
        rebuild(*geometry, "GeometryManager::createManagedObjects");
    }
    pending_.clear();
}

void GeometryManager::waitForCreateManagedObjects() {
    ZQ_GUARD;
    std::shared_ptr<Rebuild> rebuild;
    {
        const std::lock_guard lock(m_rebuildLock);
        rebuild = m_rebuild;
    }
    if (!rebuild) {
        return;
    }
    // Done here when no task has started it (a queue that dropped the task never will), else
    // waited for: the task that took it runs to its end.
    rebuild->finish();
    const std::lock_guard lock(m_rebuildLock);
    if (m_rebuild == rebuild) {
        m_rebuild = nullptr;
    }
}

} // namespace Tavi
