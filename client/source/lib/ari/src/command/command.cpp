/*
 * Gives commands their display names and handles the stacks of coloured event labels they carry.
 * setEventLabelStack checks that each text is terminated, and getNumMatchingRenderEventLabels
 * relies on this when it compares two stacks.
 */
#include "ari/command.hpp"

#include <algorithm>

#include "ari/enum_lookup.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

// The texts are not always the enumerator names: GenerateMips shows as "CommandGenerateMips". A
// new command type needs an entry here and a higher count in the check below, which includes
// NumValues.
constexpr EnumLookup::Entry<CommandType> s_commandLabels[] = {
    {CommandType::DrawIndexedPrimitive, "DrawIndexedPrimitive"},
    {CommandType::DrawPrimitive, "DrawPrimitive"},
    {CommandType::ClearRenderTarget, "ClearRenderTarget"},
    {CommandType::ClearDepthStencil, "ClearDepthStencil"},
    {CommandType::ClearUnorderedAccess, "ClearUnorderedAccess"},
    {CommandType::GenerateMips, "CommandGenerateMips"},
    {CommandType::CopyBufferRegion, "CopyBufferRegion"},
    {CommandType::CopyTexture, "CopyTexture"},
    {CommandType::CopyTextureSubResource, "CopyTextureSubresource"},
    {CommandType::ResolveSubResource, "ResolveSubResource"},
    {CommandType::UpdateBuffer, "UpdateBuffer"},
    {CommandType::UpdateTexture, "UpdateTexture"},
    {CommandType::ReadbackBuffer, "ReadbackBuffer"},
    {CommandType::ReadbackTexture, "ReadbackTexture"},
    {CommandType::QueryBegin, "QueryBegin"},
    {CommandType::QueryEnd, "QueryEnd"},
    {CommandType::Dispatch, "Dispatch"},
    {CommandType::RenderCallback, "RenderCallback"},
    {CommandType::NumValues, "NumValues"},
};

// Checked once during static initialisation; a malformed table stops start-up.
[[maybe_unused]] const bool s_commandLabelsChecked = EnumLookup::checkMappingArrayNumEntries(s_commandLabels, 19);

// The terminator is compared like any other character, so "ab" and "abc" differ at index 2 and the
// loop stops before it passes the end of the shorter text.
bool sameLabelText(const ColorLabelPair& first, const ColorLabelPair& second) {
    // Element by element through the checked views: a text must end within its own count.
    for (size_t i = 0;; ++i) {
        const char16_t c = first.label_[i];
        if (c != second.label_[i]) {
            return false;
        }
        if (c == u'\0') {
            return true;
        }
    }
}

} // namespace

void Command::setEventLabelStack(const EventLabelStack& eventLabelStack) {
    ZQ_GUARD;
    for (const ColorLabelPair& entry : eventLabelStack) {
        // The emptiness test comes first, since size() - 1 would wrap around for an empty label.
        RQ_ASSERT_TEXT(!entry.label_.empty() && entry.label_[entry.label_.size() - 1] == u'\0',
                       "each label ends with its terminator");
    }
    eventLabelStack_ = eventLabelStack;
}

const char* getLabel(CommandType type) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(EnumLookup::hasKey(s_commandLabels, type), "false && \"Unhandled command type. \"");
    return EnumLookup::get(s_commandLabels, type).value_;
}

// Counts the levels two stacks share from the start, stopping at the first difference in colour or
// text. Stacks A, B, C and A, B, D, E give 2; an empty stack gives 0.
uint32_t getNumMatchingRenderEventLabels(const EventLabelStack& first, const EventLabelStack& second) {
    ZQ_GUARD;
    const size_t n = std::min(first.size(), second.size());
    uint32_t matching = 0;
    for (size_t i = 0; i < n; ++i) {
        const ColorLabelPair& a = first[i];
        const ColorLabelPair& b = second[i];
        if (a.color_ != b.color_ || !sameLabelText(a, b)) {
            break;
        }
        ++matching;
    }
    return matching;
}

} // namespace ari
