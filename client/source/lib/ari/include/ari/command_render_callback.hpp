// Render API render callback: code recorded into a command list that runs against the device
// when the list is executed, with the callback data the recorder attached.
#pragma once

#include <cstdint>

#include "ari/command.hpp"
#include "ari/command_callback_data.hpp"
#include "cstdrq/buffer_ptr.hpp"

namespace ari {

class FrameBuffer;
class ListMemory;

namespace device {
class Interface;
}

// What a callback reports back to the device. Only callbacks recorded with raw-device access may
// report anything but NONE.
enum class CommandRenderCallbackStateFlags : uint32_t {
    NONE = 0,
};

// Whether the callback works on the raw device behind the render API.
enum class CommandRenderCallbackRawDeviceAccess : uint8_t {
    NO = 0,
    YES = 1,
};

using CommandRenderCallbackFunction = CommandRenderCallbackStateFlags (*)(device::Interface& device,
                                                                          const CommandCallbackData& data);

class CommandRenderCallback : public Command {
public:
    static constexpr CommandType CmdType = CommandType::RenderCallback;

    // The function must be given; a given frame-buffer configuration binds render target 0 or a
    // depth-stencil view, and the record holds its own copy of it in the list's memory (made only
    // by a command list's `emplace_back`). The callback data is referred to, not copied: it lives in
    // the command list's memory.
    CommandRenderCallback(ListMemory& listMemory, CommandRenderCallbackFunction callbackFunction,
                          ZQ::BufferPtr<const uint8_t> callbackData, const FrameBuffer* frameBufferConfig,
                          CommandRenderCallbackRawDeviceAccess accessingRawDevice);

    // Runs the callback with the device; its result must be NONE unless the command was recorded
    // with raw-device access.
    CommandRenderCallbackStateFlags call(device::Interface& device) const;

    CommandRenderCallbackFunction getCallbackFunction() const { return callbackFunction; }
    const ZQ::BufferPtr<const uint8_t>& getCallbackData() const { return callbackData_; }
    // The record's own copy, or null.
    const FrameBuffer* getFrameBufferConfig() const { return frameBufferConfig_; }
    CommandRenderCallbackRawDeviceAccess getAccessingRawDevice() const { return accessingRawDevice_; }

private:
    CommandRenderCallbackFunction callbackFunction;
    ZQ::BufferPtr<const uint8_t> callbackData_;
    const FrameBuffer* frameBufferConfig_;
    CommandRenderCallbackRawDeviceAccess accessingRawDevice_;
};

} // namespace ari
