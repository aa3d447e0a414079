/*
 * Tests whether a string can serve as one path component: null means it can, otherwise the
 * returned phrase describes the first rule that the name breaks.
 */
#include "resmgr/path_component.hpp"

namespace resmgr {

const char* pathComponentProblem(std::string_view name) noexcept {
    if (name.empty())
        return "is empty";
    if (name == "." || name == "..")
        return "is '.' or '..'";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "holds a separator";
    if (name.find('\0') != std::string_view::npos)
        return "holds a NUL";
    if (name.size() > MAX_PATH_COMPONENT_LENGTH)
        return "is longer than 255 bytes";
    return nullptr;
}

} // namespace resmgr
