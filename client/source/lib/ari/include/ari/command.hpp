// Render API command header: the record that opens every recorded command, with the command type
// and the stack of debug event labels active when it was recorded; the table of command types with
// their label texts; and the comparison of two label stacks.
#pragma once

#include <cstdint>

#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

enum class CommandType : uint32_t {
    DrawIndexedPrimitive = 0,
    DrawPrimitive = 1,
    ClearRenderTarget = 2,
    ClearDepthStencil = 3,
    ClearUnorderedAccess = 4,
    GenerateMips = 5,
    CopyBufferRegion = 6,
    CopyTexture = 7,
    CopyTextureSubResource = 8,
    ResolveSubResource = 9,
    UpdateBuffer = 10,
    UpdateTexture = 11,
    ReadbackBuffer = 12,
    ReadbackTexture = 13,
    QueryBegin = 14,
    QueryEnd = 15,
    Dispatch = 16,
    RenderCallback = 17,
    NumValues = 18,
};

// One debug event label: the marker colour and a zero-terminated UTF-16 text whose element count
// includes the terminator.
struct ColorLabelPair {
    uint32_t color_ = 0;
    ZQ::BufferPtr<const char16_t> label_;
};

using EventLabelStack = ZQ::BufferPtr<const ColorLabelPair>;

// The first member of every command record. Records are plain: they live in a command list's
// memory and are never destroyed one by one.
class Command {
public:
    explicit Command(CommandType type) : type_(type) {}

    CommandType getType() const { return type_; }
    // The labels active when the command was recorded, outermost first; empty by default.
    const EventLabelStack& getEventLabelStack() const { return eventLabelStack_; }
    // Every label of the stack ends with its terminator, the last element its count includes: a
    // device and the label comparison read each text up to it.
    void setEventLabelStack(const EventLabelStack& eventLabelStack);

private:
    CommandType type_;
    EventLabelStack eventLabelStack_;
};

// A recorded command seen as its record, after a switch on its type. Each record names its type
// in `CmdType`.
template <class CommandT>
CommandT& getTyped(Command& command) {
    ZQ_GUARD;
    constexpr CommandType CmdType = CommandT::CmdType;
    RQ_ASSERT(command.getType() == CmdType);
    return static_cast<CommandT&>(command);
}

template <class CommandT>
const CommandT& getTyped(const Command& command) {
    ZQ_GUARD;
    constexpr CommandType CmdType = CommandT::CmdType;
    RQ_ASSERT(command.getType() == CmdType);
    return static_cast<const CommandT&>(command);
}

// "DrawIndexedPrimitive" ... "RenderCallback", and "NumValues" for the count; any other value is
// fatal.
const char* getLabel(CommandType type);

// The number of leading entries the two stacks share: same colour and same text up to and
// including the terminator (the stored counts are not compared).
uint32_t getNumMatchingRenderEventLabels(const EventLabelStack& first, const EventLabelStack& second);

} // namespace ari
