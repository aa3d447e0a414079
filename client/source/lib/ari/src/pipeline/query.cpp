/*
 * Implements the query resource, which keeps a caller-supplied value and a numeric type, and sorts
 * types 0 to 3 into direct and not direct.
 */
#include "ari/query.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

Query::Query(uint32_t userData, uint32_t type, const char* debugName)
    : Resource(ResourceType::QUERY, debugName), userData_(userData), type_(type) {}

Query::~Query() {
    ZQ_GUARD;
    RQ_ASSERT(hasNullPrivateData());
}

bool isDirectQuery(uint32_t type) {
    ZQ_GUARD;
    switch (type) {
    case 0:
    case 2:
        return false;
    case 1:
    case 3:
        return true;
    default:
        break;
    }
    // A type above 3 asserts and then counts as not direct.
    RQ_ASSERT(false);
    return false;
}

} // namespace ari
