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

GeometryManager::GeometryManager(Joining&& joining) : DeviceCallback(std::move(joining)) {
    ZQ_GUARD;
    placeholder_ = SmartPointer<GeometryData>(new GeometryData(PLACEHOLDER_ID));
    geometryMap_.insert(PLACEHOLDER_ID, placeholder_.get());
}

GeometryManager::~GeometryManager() {
    ZQ_GUARD;
    leaveDeviceCallbacks();
    waitForCreateManagedObjects();
    // The placeholder leaves the map as it dies; any other entry is a geometry still in use.
    placeholder_ = nullptr;
    RQ_ASSERT_DEV(geometryMap_.empty());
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
    // A geometry another thread registered meanwhile is the answer; ours is then dropped here.
    return geometryMap_.insert(id, created.get());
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
    for (const SmartPointer<GeometryData>& geometry : geometriesWithElements()) {
        geometry->deleteManagedObjects();
    }
}

void GeometryManager::createManagedObjects() {
    ZQ_GUARD;
    waitForCreateManagedObjects();
    pending_ = geometriesWithElements();
    if (pending_.empty()) {
        return;
    }
    auto rebuild = std::make_shared<Rebuild>(this);
    // Without the task system, or when its queue refuses the task, the work is done here.
    if (!Concurrency::SharedWork::start(rebuild, Concurrency::findQueueLink(Concurrency::QueueType::Immediate))) {
        rebuild->finish();
        return;
    }
    const std::lock_guard lock(m_rebuildLock);
    m_rebuild = std::move(rebuild);
}

void GeometryManager::rebuildPending() {
    ZQ_GUARD;
    for (const SmartPointer<GeometryData>& geometry : pending_) {
        const geometry_data::MergedGeometryPrototypePtr prototype =
            geometry_data::loadGeometryPrototype(geometry->getResourceId());
        // A file gone or damaged since the first load leaves its geometry without buffers.
        if (!prototype) {
            TAVI_LOG_IN("Other", ERROR, "GeometryManager::createManagedObjects: unable to reload geometry %s\n",
                        geometry->getResourcePath().c_str());
            continue;
        }
        if (!geometry->createManagedObjects(red::ppa::load<MergedGeometryPrototype>(prototype.get()))) {
            TAVI_LOG_IN("Other", ERROR, "GeometryManager::createManagedObjects: unable to reload geometry %s\n",
                        geometry->getResourcePath().c_str());
        }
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
