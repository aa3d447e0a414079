// ZQ::Feature<Owner>: the base of an object that lives inside a reference-counted owner. It has
// no count of its own: references taken on it are taken on the owner, so a SmartPointer on the
// feature keeps the whole owner alive and the feature is destroyed only with its owner.
#pragma once

#include <cstdint>

namespace ZQ {
template <typename Owner>
class Feature {
public:
    explicit Feature(Owner& owner) : owner_(&owner) {}
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;
    virtual ~Feature() = default;

    void incRef() const noexcept { owner_->incRef(); }
    void decRef() const noexcept { owner_->decRef(); }
    int32_t refCount() const noexcept { return owner_->refCount(); }

    Owner& owner() const { return *owner_; }

private:
    Owner* owner_;
};
} // namespace ZQ
