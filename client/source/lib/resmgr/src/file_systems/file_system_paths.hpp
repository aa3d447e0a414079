// The path rules of every mount: validation, standardisation against a base directory and
// canonisation of "..".
#pragma once

#include <string>
#include <string_view>

namespace resmgr::fs_detail {
// Not empty, and a drive letter only where ':' follows a letter or a digit; a refused path is
// logged at ERROR.
bool validatePath(std::string_view path);
// Resolves the ".." components of a path against the components before them; "." and empty
// components stay. The first component keeps a leading separator. A ".." never removes the
// root: "/a" with ".." becomes "/", and a drive component stays.
std::string canonizePath(std::string_view path);
// A mount path in its standard form: an absolute path with '/' separators as it is; a relative
// one appended to the base (or the current directory when the base is empty) and canonised; no
// trailing '/'.
std::string standartizePath(std::string_view path, std::string_view basePath);
} // namespace resmgr::fs_detail
