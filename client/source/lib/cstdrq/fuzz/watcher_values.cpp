// Fuzz harness of watcher writes from an inspecting panel: the input is a path, a zero byte and
// the value text, written into a tree with a number, a flag, a text, a nested directory and a map
// of priorities, then read back and listed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "cstdrq/debug_output.hpp"
#include "cstdrq/watcher.hpp"

namespace {
struct Counter : Watchers::WatcherVisitor {
    bool visit(Watchers::Mode, const std::string&, const std::string&, const std::string&,
               const Watchers::DisplayHint&) override {
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int number = 0;
    static bool flag = false;
    static std::string text;
    static std::map<std::string, DebugMessagePriority, std::less<>> levels{{"Vivox", DebugMessagePriority::TRACE}};
    static const bool built = [] {
        static Watchers::WatcherLink values;
        Watchers::addDataWatcher("values/number", number, values, Watchers::WT_READ_WRITE);
        Watchers::addDataWatcher("values/flag", flag, values, Watchers::WT_READ_WRITE);
        Watchers::addDataWatcher("values/deep/text", text, values, Watchers::WT_READ_WRITE);
        static Watchers::MapLink<decltype(levels)> link(levels);
        auto* const entries = new Watchers::MapWatcher<decltype(levels)>(link);
        Watchers::WatcherPtr map(entries);
        entries->addEntryWatcher(Watchers::WT_READ_WRITE);
        Watchers::addWatcher("values/levels", map);
        return true;
    }();
    (void)built;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string path = input.substr(0, zero);
    const std::string value = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    const Watchers::RootPtr root = Watchers::rootWatcher();
    root->setFromString(nullptr, path.c_str(), value.c_str());
    root->getAsString(nullptr, path.c_str());
    Counter counter;
    root->visitChildren(nullptr, path.c_str(), counter);
    return 0;
}
