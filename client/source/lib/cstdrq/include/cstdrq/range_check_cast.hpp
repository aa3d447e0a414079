// ZQ::range_check_cast<Target>(source): converts an integer to another integer type when the
// value fits; a value that does not is a fatal assertion ("0 <= source" for a negative signed
// source, "source <= std::numeric_limits<Target>::max()" for one above the target's range).
#pragma once

#include <limits>
#include <type_traits>
#include <utility>

#include "cstdrq/rq_assert.hpp"

namespace ZQ {
template <typename Target, typename Source>
Target range_check_cast(Source source) {
    static_assert(std::is_integral_v<Target> && std::is_integral_v<Source>, "range_check_cast converts integers");
    if constexpr (std::is_signed_v<Source>)
        RQ_DETAIL_CHECK(0 <= source, "0 <= source", "ASSERTION FAILED: %s\n");
    if constexpr (std::cmp_greater(std::numeric_limits<Source>::max(), std::numeric_limits<Target>::max()))
        RQ_DETAIL_CHECK(std::cmp_less_equal(source, std::numeric_limits<Target>::max()),
                        "source <= std::numeric_limits<Target>::max()", "ASSERTION FAILED: %s\n");
    return static_cast<Target>(source);
}
} // namespace ZQ
