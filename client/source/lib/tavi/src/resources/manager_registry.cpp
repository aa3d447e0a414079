// The one report of an object still held at its manager's end.
#include "tavi/resources/manager_registry.hpp"

#include "resmgr/zqresource.hpp"
#include "tavi_log.hpp"

namespace Tavi {

void reportStillInUseAtTheEnd(const char* kind, const std::string& name) {
    TAVI_LOG(INFO, "-- %s still in use at the end: %s\n", kind, name.c_str());
}

void reportStillInUseAtTheEnd(const char* kind, ResourceID id) {
    reportStillInUseAtTheEnd(kind, resmgr::getResourcePath(id));
}

} // namespace Tavi
