/*
 * Lets a string become a path component only once it passes as one plain name, and appends such
 * components to paths with a separator where one is needed.
 */
#include "platform/path_component.hpp"

#include <utility>

namespace platform::fs {

const char* PathComponent::problem(std::string_view name) noexcept {
    if (name.empty())
        return "is empty";
    if (name == "." || name == "..")
        return "is '.' or '..'";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "holds a separator";
    // Refuses "C:" and "C:x" alike; a colon further on, as in "ab:c", passes.
    if (name.size() >= 2 && name[1] == ':')
        return "starts with a drive";
    if (name.find('\0') != std::string_view::npos)
        return "holds a NUL";
    if (name.size() > MAX_PATH_COMPONENT_LENGTH)
        return "is longer than 255 bytes";
    return nullptr;
}

std::optional<PathComponent> PathComponent::check(std::string name, const char** why) {
    const char* found = problem(name);
    // Written on success too, as null, so no earlier reason stays behind.
    if (why != nullptr)
        *why = found;
    if (found != nullptr)
        return std::nullopt;
    return PathComponent(std::move(name));
}

void appendPath(std::string& path, const PathComponent& name) {
    // An empty path takes the bare name, so "a" does not become the absolute "/a".
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path.push_back('/');
    path.append(name.text());
}

std::string joinPath(std::string_view directory, const PathComponent& name) {
    std::string path(directory);
    appendPath(path, name);
    return path;
}

} // namespace platform::fs
