#include "tavi/device/inside_render_context.hpp"

#include <cstddef>

#include "tavi/device/recording_gate.hpp"

namespace Tavi {
namespace {
// This thread's entries, device jobs and shut-down steps under way.
thread_local size_t t_entries = 0;
} // namespace

InsideRenderContext::InsideRenderContext() noexcept { ++t_entries; }

InsideRenderContext::~InsideRenderContext() { --t_entries; }

InsideRenderContext::Here InsideRenderContext::here() noexcept {
    if (RecordingGate::heldAsWriter()) {
        return Here::IN_A_WALK;
    }
    if (RecordingGate::insideRecordingHold()) {
        return Here::IN_A_RECORDING_HOLD;
    }
    return t_entries > 0 ? Here::IN_AN_ENTRY : Here::OUTSIDE;
}

} // namespace Tavi
