/*
 * Creates bind mounts for tests, finds out whether the process may make them at all, and clears
 * every mount under a directory that it is able to clear. The probe goes through the same bind
 * call as the real mounts, so its answer covers that very operation. The clearing does not rely on
 * a record of what was mounted: it reads the process's own mount table, and reads it again after
 * each round until nothing is left or nothing gives way.
 */
#include "testing/bind_mount.hpp"
#include "platform/own_proc_path.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meshfold::testing {
namespace {

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash as octal
// escapes.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash with fewer than three characters behind it is copied as it stands. For
        // "\040" the digits give 0 << 6 | 4 << 3 | 0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size()) {
            out.push_back(
                static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> mountPointsBelow(const std::string& root) {
    std::vector<std::string> found;
    std::ifstream table(platform::OwnProcPath(platform::OwnProcEntry::MountInfo).c_str());
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, inside, point;
        fields >> id >> parent >> device >> inside >> point;
        point = unescape(point);
        // The added slash keeps siblings out: for root "/tmp/a" the point "/tmp/a/b" counts and
        // "/tmp/ab" does not. The root must come without a trailing slash, or neither test
        // matches.
        if (point == root || point.rfind(root + "/", 0) == 0) {
            found.push_back(point);
        }
    }
    return found;
}

} // namespace

int bindMount(const std::string& from, const std::string& at) {
    return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
}

bool mayMount(const std::string& scratch) {
    const std::string from = scratch + "/.mount-probe-from";
    const std::string at = scratch + "/.mount-probe-at";
    ::mkdir(from.c_str(), 0700);
    ::mkdir(at.c_str(), 0700);
    const bool made = bindMount(from, at) == 0;
    if (made) {
        ::umount2(at.c_str(), MNT_DETACH);
    }
    ::rmdir(at.c_str());
    ::rmdir(from.c_str());
    return made;
}

void unmountAllBelow(const std::string& root) {
    for (std::vector<std::string> points = mountPointsBelow(root); !points.empty(); points = mountPointsBelow(root)) {
        // A mount inside another has the longer path, so sorting by falling length takes the inner
        // one down before the one that holds it.
        std::sort(points.begin(), points.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        bool any = false;
        for (const std::string& point : points) {
            any = ::umount2(point.c_str(), MNT_DETACH) == 0 || any;
        }
        // When a whole round removes nothing, the next table would be the same, so the loop gives
        // up instead of running for ever.
        if (!any) {
            return;
        }
    }
}

} // namespace meshfold::testing
