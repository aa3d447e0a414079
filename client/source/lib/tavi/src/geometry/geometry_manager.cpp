#include "tavi/geometry/geometry_manager.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "tavi_log.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry_data_loader.hpp"

namespace Tavi {

GeometryManager::GeometryManager() {
    ZQ_GUARD;
    placeholder_ = SmartPointer<GeometryData>(new GeometryData(PLACEHOLDER_ID));
    geometryMap_.insert(PLACEHOLDER_ID, placeholder_.get());
    m_event.notify();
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
    m_event.reset();
    if (!Concurrency::isTaskManagerInitialized()) {
        rebuildPending();
        return;
    }
    // Completion is seen through the event; the promise goes at once. A queue that is going
    // refuses the task: the work is done here then.
    if (!Concurrency::executeAsync(&GeometryManager::processCreateManagedObjects, this,
                                   Concurrency::QueueType::Immediate, false)
             .isValid())
        rebuildPending();
}

void GeometryManager::processCreateManagedObjects(Concurrency::TaskContext& context) {
    static_cast<GeometryManager*>(context.userData)->rebuildPending();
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
    m_event.notify();
}

void GeometryManager::waitForCreateManagedObjects() {
    ZQ_GUARD;
    const bool signalled = m_event.wait(core::concurrency::INFINITE_WAIT);
    RQ_ASSERT_TEXT(signalled, "result != WAIT_FAILED");
}

} // namespace Tavi
