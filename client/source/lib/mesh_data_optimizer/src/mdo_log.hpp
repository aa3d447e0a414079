// Log front for the optimiser and the codec (category "Other").
// TEMPORARY stand-in until the program logger lands on main; replaced by the real front end.
#pragma once

#include <fmt/format.h>

#include <cstdio>

#define ZQ_GUARD(name) ((void)0)

namespace MeshDataOptimizer::detail
{

template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args)
{
    std::fputs(fmt::format(format, std::forward<Args>(args)...).c_str(), stderr);
}

} // namespace MeshDataOptimizer::detail
