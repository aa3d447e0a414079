/*
 * Keeps a per-thread stack of guarded scopes and turns it into readable text with a fingerprint
 * for crash reports. Scopes are stored as interned name ids, and the ids become text again only
 * while printing, under a names-provider use that keeps those strings alive. Push and pop touch
 * only the calling thread's stack, whereas the snapshot is one process-wide text, taken once and
 * then reused until it is cleared.
 */
#include "cstdrq/guard.hpp"

#include <algorithm>

#include "cstdrq/names_provider.hpp"
#include "xj/string_builder.hpp"

namespace ZQ {
namespace {
thread_local GuardStack t_guardStack;

// Process-wide, written only by the reporting thread on the crash path.
char g_snapshotText[GuardStack::SNAPSHOT_SIZE];
bool g_snapshotTaken = false;

// The interned text of `id`; null when there is none, or no provider (a crash report that
// started after the names were released goes on without them).
const char* nameOf(const NamesProvider::Use& names, uint32_t id) noexcept {
    return names ? names->getNameForId(id) : nullptr;
}

const char* nameOrNull(const NamesProvider::Use& names, uint32_t id) noexcept {
    const char* name = nameOf(names, id);
    return name != nullptr ? name : "(null)";
}

// Keeps the low 32 bits of the 64-bit name hash. Empty text gives 0, not the hash's nonzero
// starting value, so 0 marks a trace with no usable function names.
uint32_t fingerprintOf(const char* text) noexcept {
    if (text[0] == '\0')
        return 0;
    return static_cast<uint32_t>(NamesProvider::hashName(text));
}
} // namespace

uint32_t guardNameId(const char* text) noexcept {
    // A scope entered while there are no names (after the core's shut-down released them, on
    // whatever thread still runs then) gets no name: id 0.
    const NamesProvider::Use names;
    return names ? names->getIdForName(text) : 0;
}

GuardStack& GuardStack::current() noexcept { return t_guardStack; }

void GuardStack::push(uint32_t fileId, uint32_t functionId, uint32_t line) noexcept {
    GuardStack& state = t_guardStack;
    if (state.count >= 0 && state.count < MAX_ENTRIES)
        state.entries[state.count] = GuardEntry{fileId, functionId, line};
    // The count rises even when the table is full and nothing was stored, so that the matching pop
    // stays balanced. Readers must therefore clamp it to MAX_ENTRIES before indexing.
    ++state.count;
}

void GuardStack::pop() noexcept {
    GuardStack& state = t_guardStack;
    if (state.count > 0)
        --state.count;
}

void GuardStack::print(char* buffer, std::size_t capacity, const GuardStack& state) noexcept {
    if (buffer == nullptr || capacity == 0)
        return;

    XJ::StringBuilder out(buffer, capacity);
    const NamesProvider::Use names; // the texts printed stay while it lives
    const int32_t count = std::clamp(state.count, 0, MAX_ENTRIES);
    if (count == 0)
        out.append("<empty>");

    GuardStack& self = t_guardStack;
    XJ::StringBuilder fingerprint(self.fingerprintText, sizeof(self.fingerprintText));

    // Contexts are walked from the newest down, in step with the entries. The cursor moves only on
    // a match, so contexts must be stored in rising level order, where a level is the index of the
    // entry they belong to.
    int32_t cursor = std::clamp(state.contextCount, 0, MAX_CONTEXTS) - 1;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (out.pos_ >= capacity - 1)
            break;
        while (cursor >= 0 && state.contexts[cursor].level == static_cast<uint32_t>(i) && out.pos_ < capacity - 1) {
            out.appendf("\t\twith context: %s\n", nameOrNull(names, state.contexts[cursor].nameId));
            --cursor;
        }

        const GuardEntry& entry = state.entries[i];
        const char* function = nameOf(names, entry.functionId);
        out.appendf("%s(%d): in %s\n", nameOrNull(names, entry.fileId), static_cast<int>(entry.line),
                    function != nullptr ? function : "(null)");
        // Only function names enter the fingerprint, so it stays the same when line numbers shift.
        // Missing names and names starting with a digit are left out.
        if (function != nullptr && !(function[0] >= '0' && function[0] <= '9'))
            fingerprint.appendf("%s\n", function);
    }

    out.appendf("\nStack fingerprint: 0x%08X\n", fingerprintOf(fingerprint.c_str()));
}

// The result lives in the calling thread's own buffer and is overwritten by that thread's next
// call.
const char* GuardStack::text(const GuardStack& state) noexcept {
    GuardStack& self = t_guardStack;
    print(self.guardText, sizeof(self.guardText), state);
    return self.guardText;
}

const char* GuardStack::currentText() noexcept { return text(t_guardStack); }

void GuardStack::takeSnapshot() noexcept {
    const GuardStack& state = t_guardStack;
    // An empty stack leaves empty text instead of "<empty>", which lets appendSnapshot add
    // nothing.
    if (state.count >= 1)
        print(g_snapshotText, sizeof(g_snapshotText), state);
    else
        g_snapshotText[0] = '\0';
    g_snapshotTaken = true;
}

// Drops only the flag: snapshotText still returns the old text until the next snapshot overwrites
// it.
void GuardStack::clearSnapshot() noexcept { g_snapshotTaken = false; }

void GuardStack::appendSnapshot(XJ::StringBuilder& builder) noexcept {
    if (!g_snapshotTaken)
        takeSnapshot();
    if (g_snapshotText[0] != '\0')
        builder.appendf("\nStack trace: %s\n", g_snapshotText);
}

const char* GuardStack::snapshotText() noexcept { return g_snapshotText; }

bool GuardStack::isSnapshotTaken() noexcept { return g_snapshotTaken; }
} // namespace ZQ
