/*
 * Base of the resource types; it keeps the type and ignores the debug name.
 */
#include "ari/resource.hpp"

namespace ari {

Resource::Resource(ResourceType type, const char* /*debugName*/) : type_(type) {}

Resource::~Resource() = default;

} // namespace ari
