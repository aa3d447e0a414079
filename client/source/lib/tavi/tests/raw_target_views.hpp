// Test support: the raw views and texture of a render target or a cube render target, without the
// target's record, so that tests can compare what a command names with what the target holds.
// Code outside the tests takes the record-carrying forms.
#pragma once

namespace Tavi {

template <class Target>
class RawTargetViews {
public:
    explicit RawTargetViews(const Target& target) : target_(target) {}

    auto sharedTexture() const { return target_.sharedTexture(); }
    auto sharedSRV() const { return target_.sharedSRV(); }
    template <class... Where>
    auto getSRVSurface(Where... where) const {
        return target_.getSRVSurface(where...);
    }
    template <class... Where>
    auto getRTVSurface(Where... where) const {
        return target_.getRTVSurface(where...);
    }
    template <class... Where>
    auto getDSVSurface(Where... where) const {
        return target_.getDSVSurface(where...);
    }
    template <class... Where>
    auto getReadOnlyDSVSurface(Where... where) const {
        return target_.getReadOnlyDSVSurface(where...);
    }
    template <class... Where>
    auto getUAVSurface(Where... where) const {
        return target_.getUAVSurface(where...);
    }

private:
    const Target& target_;
};

template <class Target>
RawTargetViews<Target> raw(const Target& target) {
    return RawTargetViews<Target>(target);
}

} // namespace Tavi
