// Renderer: device callbacks. Every object that owns device-dependent state derives from
// DeviceCallback: it registers itself in one process-wide registry when constructed and leaves it
// when destroyed. Walks over the registry tell every registered object, in registration order, to
// drop or rebuild its managed, unmanaged or resolution-dependent objects when the device is
// created, reset or released. Callbacks run with the registry locked; objects they construct or
// destroy on the same thread register and leave without locking again, and an object constructed
// during a walk is visited by it.
//
// An object leaves the registry in the base destructor, after its own class's part is gone. A
// class whose objects may be destroyed on one thread while another thread walks calls
// leaveDeviceCallbacks() first in its destructor, so that no walk calls into a half-destroyed
// object.
#pragma once

#include <cstdint>

namespace Tavi {

class DeviceCallback {
public:
    DeviceCallback();
    virtual ~DeviceCallback();
    DeviceCallback(const DeviceCallback&) = delete;
    DeviceCallback& operator=(const DeviceCallback&) = delete;

    virtual void deleteUnmanagedObjects() {}
    virtual void createUnmanagedObjects() {}
    virtual void deleteManagedObjects() {}
    virtual void createManagedObjects() {}
    virtual void deleteResolutionDependentObjects() {}
    virtual void createResolutionDependentObjects(uint32_t width, uint32_t height);

    // Walks; the first four also make or drop the render context's own objects, and run on a main
    // thread.
    static void createAllManaged();
    static void deleteAllManaged();
    // Creates the unmanaged objects of every object whose unmanaged objects were deleted.
    static void createAllUnmanaged();
    // Deletes every object's unmanaged objects when the device needs them all re-created or when
    // forced; otherwise calls nobody.
    static void deleteAllUnmanaged(bool force);
    static void createAllResolutionDependentObjects(uint32_t width, uint32_t height);
    static void deleteAllResolutionDependentObjects();

    // Shut-down: logs every object still registered; nothing is freed.
    static void fini();

    // Whether the object's unmanaged objects are gone (true from construction until the next
    // createAllUnmanaged).
    bool unmanagedObjectsDeleted() const { return m_unmanagedObjectsDeleted; }

protected:
    // Takes the object out of the registry now (waiting for a walk on another thread to end);
    // later calls, and the base destructor, then do nothing.
    void leaveDeviceCallbacks();

private:
    bool m_unmanagedObjectsDeleted = true;
    bool m_registered = true;
};

} // namespace Tavi
