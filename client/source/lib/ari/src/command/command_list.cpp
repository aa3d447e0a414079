/*
 * Keeps recorded commands as an ordered array of pointers next to the memory that backs them.
 * Clearing, swapping and taking over treat both together, because a pointer is of use only while
 * its memory is kept.
 */
#include "ari/command_list.hpp"

#include "cstdrq/flags.hpp"

namespace ari {

namespace {

// Called from the initialiser list so that the capacity is checked before the memory is built with
// it: 0 and 4096 pass, 3000 does not.
uint64_t checkedBufferCapacity(uint64_t bufferCapacity) {
    RQ_ASSERT_TEXT((bufferCapacity == 0) || ZQ::isPow2(bufferCapacity),
                   "( bufferCapacity == 0 ) || ZQ::isPow2( bufferCapacity )");
    return bufferCapacity;
}

} // namespace

CommandList::CommandList(size_t initialCommandCapacity, uint64_t bufferCapacity)
    : commandMemory_(checkedBufferCapacity(bufferCapacity)) {
    ZQ_GUARD;
    commandPointers_.reserve(initialCommandCapacity);
}

void CommandList::reserve(size_t count) {
    ZQ_GUARD;
    commandPointers_.reserve(count);
}

void CommandList::clear() {
    ZQ_GUARD;
    // The pointers go first, so none is left in the list once its memory is reset.
    commandPointers_.clear();
    commandMemory_.reset();
}

void CommandList::shrinkBuffer() {
    ZQ_GUARD;
    RQ_ASSERT(empty());
    commandMemory_.shrinkToBaseCapacity();
}

Command* CommandList::operator[](size_t index) {
    ZQ_GUARD;
    RQ_ASSERT(index < size());
    RQ_ASSERT(commandPointers_[index]);
    return commandPointers_[index];
}

const Command* CommandList::operator[](size_t index) const { return (*const_cast<CommandList*>(this))[index]; }

Command* CommandList::front() {
    ZQ_GUARD;
    RQ_ASSERT(!empty());
    RQ_ASSERT(!commandPointers_.empty());
    return commandPointers_.front();
}

const Command* CommandList::front() const { return const_cast<CommandList*>(this)->front(); }

Command* CommandList::back() {
    ZQ_GUARD;
    RQ_ASSERT(!empty());
    RQ_ASSERT(!commandPointers_.empty());
    return commandPointers_.back();
}

const Command* CommandList::back() const { return const_cast<CommandList*>(this)->back(); }

void CommandList::swapContents(CommandList& other) {
    ZQ_GUARD;
    // Only an empty list may receive, so the other list ends up with no commands.
    RQ_ASSERT(empty());
    commandPointers_.swap(other.commandPointers_);
    commandMemory_.swapContents(other.commandMemory_);
}

void CommandList::takeContents(CommandList& other) {
    ZQ_GUARD;
    // Taking from itself would end with the list clearing its own pointers.
    RQ_ASSERT(&other != this);
    // Appends in order: A, B taking C gives A, B, C.
    commandPointers_.insert(commandPointers_.end(), other.commandPointers_.begin(), other.commandPointers_.end());
    other.commandPointers_.clear();
    commandMemory_.takeAllocatedMemory(other.commandMemory_);
}

void swap(CommandList& first, CommandList& second) noexcept {
    if (&first != &second) {
        first.commandPointers_.swap(second.commandPointers_);
    }
    first.commandMemory_.swap(second.commandMemory_);
}

} // namespace ari
