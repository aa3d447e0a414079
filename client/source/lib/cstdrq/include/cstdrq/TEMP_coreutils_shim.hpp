// TEMPORARY stand-in until the core's assertion and guard headers land; replaced at rebase.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <limits>
#ifndef ZQ_GUARD
#define ZQ_GUARD static_cast<void>(0)
#endif
#ifndef RQ_ASSERT
#define RQ_ASSERT(expr) do { if (!(expr)) { std::fprintf(stderr, "ASSERTION FAILED: %s\n", #expr); std::abort(); } } while (false)
#endif
namespace ZQ {
template <class Target, class Source>
Target range_check_cast(Source source) { RQ_ASSERT(source <= std::numeric_limits<Target>::max()); return static_cast<Target>(source); }
}
