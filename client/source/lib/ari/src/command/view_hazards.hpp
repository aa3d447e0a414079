#pragma once

#include "ari/read_write_hazard.hpp"

namespace ari {

// Fatal for any hazard: the one hazard check of every draw and dispatch record, direct or indirect,
// run on the record's own copies.
void checkNoReadWriteHazard(ReadWriteHazard hazard);

} // namespace ari
