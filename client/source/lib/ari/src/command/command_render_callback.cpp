/*
 * Holds a callback with its data until it is run against a device: the constructor checks and
 * stores the arguments, and call() hands the callback's state flags back to its caller.
 */
#include "ari/command_render_callback.hpp"

#include "ari/command_list.hpp"
#include "ari/frame_buffer.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

// The command keeps the copy of the frame buffer config made through listMemory, not the caller's
// pointer.
CommandRenderCallback::CommandRenderCallback(ListMemory& listMemory, CommandRenderCallbackFunction callbackFunction_,
                                             ZQ::BufferPtr<const uint8_t> callbackData,
                                             const FrameBuffer* frameBufferConfig,
                                             CommandRenderCallbackRawDeviceAccess accessingRawDevice)
    : Command(CmdType), callbackFunction(callbackFunction_), callbackData_(callbackData),
      frameBufferConfig_(listMemory.copyOf(frameBufferConfig)), accessingRawDevice_(accessingRawDevice) {
    ZQ_GUARD;
    RQ_ASSERT(callbackFunction);
    // No config at all is accepted, but a given one needs render target 0 or a depth stencil: a
    // target in slot 1 alone fails.
    RQ_ASSERT_TEXT(!frameBufferConfig_ || frameBufferConfig_->getRenderTarget(0) ||
                       frameBufferConfig_->getDepthStencil(),
                   "!frameBufferConfig_ || frameBufferConfig_->getRenderTarget( 0 ) || "
                   "frameBufferConfig_->getDepthStencil()");
}

CommandRenderCallbackStateFlags CommandRenderCallback::call(device::Interface& device) const {
    ZQ_GUARD;
    const CommandRenderCallbackStateFlags result = callbackFunction(device, CommandCallbackData(callbackData_));
    // Only a command built with raw device access YES may report flags other than NONE.
    RQ_ASSERT_TEXT((getAccessingRawDevice() == ari::CommandRenderCallbackRawDeviceAccess::YES) ||
                       (result == ari::CommandRenderCallbackStateFlags::NONE),
                   "( getAccessingRawDevice() == ari::CommandRenderCallbackRawDeviceAccess::YES ) || ( result == "
                   "ari::CommandRenderCallbackStateFlags::NONE )");
    return result;
}

} // namespace ari
