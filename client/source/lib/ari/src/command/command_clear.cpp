/*
 * Records clears of render targets, depth-stencil views and unordered-access views. The
 * constructors refuse a missing view, and a depth-stencil clear is also checked against the
 * read-only aspects of its view.
 */
#include "ari/command_clear.hpp"

#include <bit>

#include "ari/resource_view.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

CommandClearRenderTarget::CommandClearRenderTarget(RenderTargetView* rtv, uint32_t color)
    : Command(CmdType), rtv_(rtv), color_(color) {
    ZQ_GUARD;
    RQ_ASSERT(rtv);
}

CommandClearDepthStencil::CommandClearDepthStencil(DepthStencilView* dsv, float depth, uint8_t stencil,
                                                   ClearDSVFlags flags)
    : Command(CmdType), dsv_(dsv), depth_(depth), flags_(flags), stencil_(stencil) {
    ZQ_GUARD;
    RQ_ASSERT(dsv_);
    // Only the aspects being cleared matter: a view with read-only depth still accepts a clear of
    // stencil alone.
    RQ_ASSERT_TEXT(!ZQ::containsAllFlags(flags_, ClearDSVFlags::DEPTH) ||
                       !ZQ::containsAllFlags(dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_DEPTH),
                   "!ZQ::containsAllFlags( flags_, ClearDSVFlags::DEPTH ) || !ZQ::containsAllFlags( "
                   "dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_DEPTH )");
    RQ_ASSERT_TEXT(!ZQ::containsAllFlags(flags_, ClearDSVFlags::STENCIL) ||
                       !ZQ::containsAllFlags(dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_STENCIL),
                   "!ZQ::containsAllFlags( flags_, ClearDSVFlags::STENCIL ) || !ZQ::containsAllFlags( "
                   "dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_STENCIL )");
}

// The floats are stored as their bit patterns, so both kinds of clear share one array and isFloat_
// tells them apart; 1.0f is kept as 0x3F800000.
CommandClearUnorderedAccess::CommandClearUnorderedAccess(UnorderedAccessView* uav, const std::array<float, 4>& values)
    : Command(CmdType), uav_(uav), values_(std::bit_cast<std::array<uint32_t, 4>>(values)), isFloat_(1) {
    ZQ_GUARD;
    // A device clears through the view, so a missing view is refused when it is recorded.
    RQ_ASSERT(uav);
}

// Integers are stored unchanged, with isFloat_ at 0.
CommandClearUnorderedAccess::CommandClearUnorderedAccess(UnorderedAccessView* uav,
                                                         const std::array<uint32_t, 4>& values)
    : Command(CmdType), uav_(uav), values_(values), isFloat_(0) {
    ZQ_GUARD;
    RQ_ASSERT(uav);
}

// Reinterprets the bits and converts nothing, so the result is meaningful only when isFloat_ is 1:
// an integer 1 would come back as a tiny denormal, not 1.0f.
std::array<float, 4> CommandClearUnorderedAccess::getFloatValues() const {
    return std::bit_cast<std::array<float, 4>>(values_);
}

} // namespace ari
