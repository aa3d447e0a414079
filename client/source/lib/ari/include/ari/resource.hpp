// Render API resource base: the description every GPU object shares, with one opaque slot in which
// the device back end keeps its native object.
#pragma once

#include <cstdint>

#include "cstdrq/non_copyable.hpp"
#include "ari/types.hpp"

namespace ari {

class Resource : ZQ::NonCopyable {
public:
    // The debug name is accepted from every kind and not kept.
    Resource(ResourceType type, const char* debugName);
    virtual ~Resource();

    ResourceType getResourceType() const { return type_; }
    bool hasNullPrivateData() const { return privateData_ == nullptr; }

    // For the device back end: it stores its native object on creation and clears it on release.
    void* getPrivateData() const { return privateData_; }
    void setPrivateData(void* privateData) { privateData_ = privateData; }

    // The number of the owner that made it (0 for none recorded): the one its handle gives it back
    // to, so that no later owner releases an object its device never made.
    std::uint64_t maker() const { return maker_; }
    void setMaker(std::uint64_t maker) { maker_ = maker; }

private:
    void* privateData_ = nullptr;
    std::uint64_t maker_ = 0;
    ResourceType type_;
};

} // namespace ari
