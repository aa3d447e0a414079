// Render API shader: a compiled shader whose code the device consumes when it creates its own
// object. The shader carries two record arrays for a back end that reflects its bindings; the
// null device leaves them empty.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ari/resource.hpp"

namespace ari {

class Shader : public Resource {
public:
    // A 20-byte record whose words only a back end interprets.
    struct Record {
        std::array<uint32_t, 5> words_{};
    };
    static_assert(sizeof(Record) == 20);

    explicit Shader(const char* debugName);
    ~Shader() override;

    // Installs both arrays, leaving the arguments empty.
    void setRecords(std::vector<Record>&& firstRecords, std::vector<Record>&& secondRecords);
    const std::vector<Record>& getFirstRecords() const { return firstRecords_; }
    const std::vector<Record>& getSecondRecords() const { return secondRecords_; }

private:
    std::vector<Record> firstRecords_;
    std::vector<Record> secondRecords_;
};

} // namespace ari
