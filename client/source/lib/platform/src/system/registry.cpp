#include "platform/registry.hpp"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace platform::registry {
namespace {
// Lowers only A to Z, so bytes of 0x80 and above stay as they are and the result does not depend
// on the locale.
std::string fold(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

using Key = std::tuple<Root, std::string, std::string>;

struct Table {
    std::mutex mutex;
    std::map<Key, std::uint32_t> dwords;
    std::map<Key, std::u16string> strings;

    Table() { fillDefaults(); }

    // Takes no lock itself: the constructor runs it before the table is shared, and
    // resetForTesting calls it with the mutex held.
    void fillDefaults() {
        dwords.clear();
        strings.clear();
        dwords[Key{Root::LocalMachine, fold("System\\CurrentControlSet\\Control\\FileSystem"),
                   fold("LongPathsEnabled")}] = 1;
    }
};

Table& table() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Table& instance = *new Table();
    return instance;
}
} // namespace

bool queryDword(Root root, std::string_view key, std::string_view valueName, std::uint32_t& value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.dwords.find(Key{root, fold(key), fold(valueName)});
    if (it == t.dwords.end())
        return false;
    // On a miss the caller's value is left untouched.
    value = it->second;
    return true;
}

void setDwordForTesting(Root root, std::string_view key, std::string_view valueName,
                        std::optional<std::uint32_t> value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Key k{root, fold(key), fold(valueName)};
    // An empty optional removes the entry, built-in defaults included, until resetForTesting
    // brings those back.
    if (value)
        t.dwords[k] = *value;
    else
        t.dwords.erase(k);
}

bool queryString(Root root, std::string_view key, std::string_view valueName, std::u16string& value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.strings.find(Key{root, fold(key), fold(valueName)});
    if (it == t.strings.end())
        return false;
    value = it->second;
    return true;
}

void setStringForTesting(Root root, std::string_view key, std::string_view valueName,
                         std::optional<std::u16string> value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Key k{root, fold(key), fold(valueName)};
    if (value)
        t.strings[k] = std::move(*value);
    else
        t.strings.erase(k);
}

void resetForTesting() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.fillDefaults();
}
} // namespace platform::registry
