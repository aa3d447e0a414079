// Render API query: a GPU query of one of four types. Types 0 and 2 are bracketed by a begin and
// an end command; types 1 and 3 are direct queries, which are only ended.
#pragma once

#include <cstdint>

#include "ari/resource.hpp"

namespace ari {

class Query : public Resource {
public:
    // `userData` is kept as given; the null device reports it back as the first word of a result.
    Query(uint32_t userData, uint32_t type, const char* debugName);
    ~Query() override;

    uint32_t getUserData() const { return userData_; }
    uint32_t getType() const { return type_; }

private:
    uint32_t userData_;
    uint32_t type_;
};

// True for the direct types 1 and 3, false for 0 and 2; any other type is fatal.
bool isDirectQuery(uint32_t type);

} // namespace ari
