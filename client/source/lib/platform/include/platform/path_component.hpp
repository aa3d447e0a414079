// Platform layer: one checked component of a path.
//
// A name taken from outside data (a directory listing, a pack index or its volumes, a
// configuration or prototype file, a tree the tool walks) becomes a PathComponent only through
// PathComponent::check, which refuses every form this system reads as more than one name: an
// empty name, "." or "..", a '/' or '\' anywhere, a drive form (any character and ':' at its
// start, which absolute-path tests take for a drive), a NUL, and a name over 255 bytes. A checked
// name is used by joining it to its directory as it is (joinPath, appendPath); it is never split,
// converted or tested for being absolute again, so an unchecked text cannot reach a join and a
// checked one cannot name anything but an entry of that directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::fs {

// The longest component accepted, in bytes (the usual limit of a file name).
inline constexpr std::size_t MAX_PATH_COMPONENT_LENGTH = 255;

class PathComponent {
public:
    // The checked name, or nothing when it is not one path component; `why`, when given, gets
    // the reason ("is empty", "is '.' or '..'", "holds a separator", "starts with a drive",
    // "holds a NUL", "is longer than 255 bytes") or null. This is the only way to make one.
    static std::optional<PathComponent> check(std::string name, const char** why = nullptr);
    // Whether `name` is one path component, by the same check, with nothing allocated (for a walk
    // that runs in a signal's handler).
    static bool holds(std::string_view name) noexcept { return problem(name) == nullptr; }

    // The name, to show or compare; joins go through joinPath or appendPath.
    const std::string& text() const noexcept { return m_text; }

    friend bool operator==(const PathComponent& a, const PathComponent& b) noexcept { return a.m_text == b.m_text; }
    // Bytewise, as the texts compare.
    friend bool operator<(const PathComponent& a, const PathComponent& b) noexcept { return a.m_text < b.m_text; }

private:
    explicit PathComponent(std::string name) noexcept : m_text(std::move(name)) {}

    static const char* problem(std::string_view name) noexcept;

    std::string m_text;
};

// `directory` followed by `name`, with a '/' between them where the directory is not empty and
// does not end with '/' or '\'.
std::string joinPath(std::string_view directory, const PathComponent& name);

// Appends `name` to `path` as joinPath does, in place (a walk keeps one path text).
void appendPath(std::string& path, const PathComponent& name);

} // namespace platform::fs
