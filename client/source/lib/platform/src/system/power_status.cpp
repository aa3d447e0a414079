/*
 * Derives the mains state from the power supplies listed under a root, where an empty root is what
 * the plain call passes.
 */
#include "platform/power_status.hpp"

#include "sysfs.hpp"

namespace platform::system {
bool powerStatusUnder(const std::string& root, PowerStatus& out) {
    out = PowerStatus();
    bool mainsListed = false;
    bool mainsOnline = false;
    bool mainsUnknown = false;
    for (const sysfs::PowerSupply& supply : sysfs::powerSupplies(root)) {
        if (supply.type != "Mains")
            continue;
        mainsListed = true;
        if (supply.online == "1")
            mainsOnline = true;
        else if (supply.online != "0")
            mainsUnknown = true;
    }
    if (!mainsListed)
        return false;
    // One online supply outweighs the others, and an unclear one outweighs offline: "0" beside "1"
    // gives online, "0" beside "x" gives unknown.
    out.acLineStatus = mainsOnline ? kACLineOnline : mainsUnknown ? kACLineUnknown : kACLineOffline;
    return true;
}

bool powerStatus(PowerStatus& out) { return powerStatusUnder("", out); }

} // namespace platform::system
