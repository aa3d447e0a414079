/*
 * Keeps clipboard contents in process memory, one copied byte block behind a mutex. setData
 * replaces whatever was stored, whichever format it had, so getData succeeds only for the format
 * last stored. With available switched off, both refuse and the stored data stays.
 */
#include "platform/clipboard.hpp"

#include <cstring>
#include <map>
#include <mutex>

namespace platform::clipboard {
namespace {
struct Store {
    std::mutex mutex;
    bool available = true;
    std::map<std::uint32_t, std::vector<unsigned char>> blocks;
};

Store& store() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static Store& instance = *new Store();
    return instance;
}
} // namespace

bool setData(std::uint32_t format, const void* data, std::size_t size) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.available)
        return false;
    // The copy is made before the old blocks are cleared, so running out of memory here leaves
    // them in place. A size of 0 skips memcpy, so data may be null then.
    std::vector<unsigned char> bytes(size);
    if (size != 0)
        std::memcpy(bytes.data(), data, size);
    s.blocks.clear();
    s.blocks[format] = std::move(bytes);
    return true;
}

bool getData(std::uint32_t format, std::vector<unsigned char>& out) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.available)
        return false;
    const auto it = s.blocks.find(format);
    if (it == s.blocks.end())
        return false;
    out = it->second;
    return true;
}

void setAvailableForTesting(bool available) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.available = available;
}
} // namespace platform::clipboard
