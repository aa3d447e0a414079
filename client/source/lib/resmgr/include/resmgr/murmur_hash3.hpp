// MurmurHash3, 32-bit x86 variant, as the resource manager names it: the hash behind every
// StringID, the prototype database's file checksum and the prototype type magics. The red
// library holds it, because the record layout checksums below the resource manager use it too.
#pragma once

#include "red/hash/murmur_hash3.hpp"

namespace resmgr {
using red::murmurHash3_x86_32;
} // namespace resmgr
