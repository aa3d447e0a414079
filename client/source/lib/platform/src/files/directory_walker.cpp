/*
 * Lets a directory walk recognise places it has already been, such as through a link loop. Each
 * identity is a byte string built from a tag and raw values, and the walker keeps these strings in
 * a set.
 */
#include "platform/directory_walker.hpp"

#include <cstring>

#include "platform/file_system.hpp"

namespace platform::fs {
namespace {
template <typename T>
void appendRaw(std::string& key, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    key.append(bytes, sizeof(T));
}
} // namespace

void DirectoryIdentity::addNative(std::uint64_t device, std::uint64_t inode) {
    key_ += 'n';
    appendRaw(key_, device);
    appendRaw(key_, inode);
}

void DirectoryIdentity::addIndexed(const void* index, std::uint64_t directory) {
    key_ += 'i';
    appendRaw(key_, index);
    appendRaw(key_, directory);
}

void DirectoryIdentity::addPath(const void* owner, std::string_view normalisedPath) {
    // The length goes before the path, so parts added one after another cannot run together into
    // the key of a different sequence.
    key_ += 'p';
    appendRaw(key_, owner);
    appendRaw(key_, normalisedPath.size());
    key_ += normalisedPath;
}

bool DirectoryIdentity::ofNative(const std::string& path, DirectoryIdentity& out) {
    Status status;
    if (path.empty() || queryStatus(path, true, status) != 0 || status.kind != Kind::Directory)
        return false;
    out.addNative(status.device, status.inode);
    return true;
}

// True only the first time a key is seen.
bool DirectoryWalker::enter(const DirectoryIdentity& identity) { return visited_.insert(identity.key()).second; }

bool DirectoryWalker::enterNative(const std::string& path) {
    DirectoryIdentity identity;
    // Without a native identity the path's text stands in, so two spellings of one place count as
    // different.
    if (!DirectoryIdentity::ofNative(path, identity))
        identity.addPath(nullptr, path);
    return enter(identity);
}

} // namespace platform::fs
