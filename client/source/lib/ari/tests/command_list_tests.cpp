/*
 * Tests the command list: recording commands and payloads into its growing memory, reading them
 * back in order, and handing them from one list to another. record() writes each command's value
 * into its payload too, and values() compares the two while collecting, so memory that is reused
 * or overwritten too early shows up as a mismatch. range() builds the expected sequence. The
 * remaining tests cover command labels, the matching of event label stacks, and the misuse that
 * has to end in a fatal assertion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ari/command.hpp"
#include "ari/command_list.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::ColorLabelPair;
using ari::Command;
using ari::CommandList;
using ari::CommandType;

// A command record with a payload pointer into the list's memory, like the real records.
struct TestCommand : Command {
    TestCommand(uint32_t value, ZQ::BufferPtr<uint32_t> payload)
        : Command(CommandType::QueryEnd), value_(value), payload_(payload) {}
    uint32_t value_;
    ZQ::BufferPtr<uint32_t> payload_;
    // The padding makes a record larger than 40 bytes, so at least 48 once rounded. With its
    // 16-byte payload, 30 commands need at least 30 * 64 = 1920 bytes, which outgrows the
    // 1024-byte list in the swap test.
    uint8_t padding_[40] = {};
};

// Rounds the record up to a multiple of 16, the alignment the list gives its allocations: 72 bytes
// would become 87 with the low four bits cleared, that is 80, while 80 stays 80.
constexpr uint64_t RECORD_SIZE = (sizeof(TestCommand) + 15) & ~uint64_t{15};

// Records `count` commands valued first, first + 1, ... each with a payload of three copies.
void record(CommandList& list, uint32_t first, uint32_t count) {
    for (uint32_t value = first; value < first + count; ++value) {
        // The payload is allocated before the command that points to it, and emplacing that
        // command may make the list grow. Growth therefore must not move blocks that were already
        // handed out, or payload_ would dangle.
        ZQ::BufferPtr<uint32_t> payload = list.allocateTyped<uint32_t>(3);
        for (uint32_t& word : payload) {
            word = value;
        }
        list.emplace_back<TestCommand>(value, payload);
    }
}

// The values of the list's commands in iteration order, each checked against its payload.
std::vector<uint32_t> values(const CommandList& list) {
    std::vector<uint32_t> result;
    for (const Command* command : list) {
        // The cast is unchecked, so this helper may be used only on lists filled through record().
        const auto* test = static_cast<const TestCommand*>(command);
        EXPECT_EQ(test->getType(), CommandType::QueryEnd);
        // A payload that no longer matches its command means that its memory was handed out again.
        // The expectation is not fatal, so the remaining commands are still collected.
        for (const uint32_t word : test->payload_) {
            EXPECT_EQ(word, test->value_) << "payload overwritten";
        }
        result.push_back(test->value_);
    }
    return result;
}

// Builds first, first + 1, ... with count entries, the sequence that record() leaves in a list
// when given the same arguments.
std::vector<uint32_t> range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> result;
    for (uint32_t value = first; value < first + count; ++value) {
        result.push_back(value);
    }
    return result;
}

// Records 100 commands into a list made for 64 pointers and 2048 bytes, so both the pointer array
// and the memory have to grow on the way.
TEST(AriCommandList, RecordsAndIteratesInOrder) {
    CommandList list(64, 2048);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), 64u);
    EXPECT_EQ(list.bufferBaseCapacity(), 2048u);

    record(list, 0, 100);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(values(list), range(0, 100));
    EXPECT_EQ(static_cast<TestCommand*>(list.front())->value_, 0u);
    EXPECT_EQ(static_cast<const TestCommand*>(list.back())->value_, 99u);
    EXPECT_EQ(static_cast<TestCommand*>(list[42])->value_, 42u);
    // Each command accounts for its rounded record plus its payload: three 4-byte words are 12
    // bytes, rounded up to 16. Memory skipped when the list moves on to a larger block must not be
    // counted.
    EXPECT_EQ(list.bufferSize(), 100u * (RECORD_SIZE + 16));
    EXPECT_GT(list.bufferGrowCount(), 0u);
    EXPECT_EQ(list.end() - list.begin(), 100);
    for (const Command* command : list) {
        // The low four address bits are zero exactly when the record lies on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(command) & 15, 0u);
        EXPECT_TRUE(command->getEventLabelStack().empty());
    }

    // Clearing keeps the pointer capacity and the grown memory, and the list records again.
    const size_t capacity = list.capacity();
    // Read before clear(), because the total checked below is the base block plus this grown
    // block. Other blocks from earlier growth must be gone by then.
    const uint64_t largest = list.bufferCurrentCapacity();
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), capacity);
    EXPECT_EQ(list.bufferSize(), 0u);
    EXPECT_EQ(list.bufferTotalCapacity(), 2048u + largest);
    record(list, 500, 10);
    EXPECT_EQ(values(list), range(500, 10));

    list.clear();
    // shrinkBuffer() requires an empty list, so clear() has to come first. It gives up the grown
    // block and leaves the base capacity.
    list.shrinkBuffer();
    EXPECT_EQ(list.bufferTotalCapacity(), 2048u);
    list.reserve(1000);
    EXPECT_GE(list.capacity(), 1000u);
    // Reserving less than the list already has must not reduce the capacity.
    list.reserve(1);
    EXPECT_GE(list.capacity(), 1000u);
}

// Starts from a list with no memory at all, so the first real allocation has to create some.
// Payload allocations alone add no commands, which is why the list is still empty at the end.
TEST(AriCommandList, PayloadAllocations) {
    CommandList list(0, 0);
    EXPECT_EQ(list.bufferBaseCapacity(), 0u);
    const ZQ::BufferPtr<uint16_t> none = list.allocateTyped<uint16_t>(0);
    EXPECT_TRUE(none.empty());
    const ZQ::BufferPtr<uint16_t> words = list.allocateTyped<uint16_t>(9);
    EXPECT_EQ(words.size(), 9u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(words.data()) & 15, 0u);
    void* raw = list.allocate(5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) & 15, 0u);
    // Nine 2-byte words are 18 bytes, rounded up to 32, and 5 raw bytes are rounded up to 16. The
    // allocation of zero elements adds nothing.
    EXPECT_EQ(list.bufferSize(), 32u + 16u);
    EXPECT_TRUE(list.empty());
}

// The submission side swaps a recorded list with an empty one whose base capacity is the recorded
// list's current capacity; the recorder goes on with that list's memory.
TEST(AriCommandList, SwapContentsHandsOverTheCommands) {
    CommandList recorder(16, 1024);
    record(recorder, 0, 30);
    const uint64_t recordedCapacity = recorder.bufferCurrentCapacity();
    // Stops the test if the recorder did not grow, because the capacity checks below could not
    // then tell the swapped memory from the original.
    ASSERT_GT(recordedCapacity, 1024u);
    CommandList submitted(0, recordedCapacity);
    submitted.swapContents(recorder);
    EXPECT_TRUE(recorder.empty());
    EXPECT_EQ(recorder.bufferSize(), 0u);
    // The recorder now works in the memory the other list brought along, yet its base capacity
    // stays 1024: the swap moves memory and commands but not the base setting.
    EXPECT_EQ(recorder.bufferCurrentCapacity(), recordedCapacity);
    EXPECT_EQ(recorder.bufferBaseCapacity(), 1024u);
    EXPECT_EQ(submitted.size(), 30u);
    EXPECT_EQ(submitted.bufferBaseCapacity(), recordedCapacity);
    // Recording again right after the swap would overwrite the submitted commands if the two lists
    // still shared memory; the two checks below would then fail.
    record(recorder, 100, 30);
    EXPECT_EQ(values(submitted), range(0, 30));
    EXPECT_EQ(values(recorder), range(100, 30));
}

// An empty list takes the contents of a list of any capacity, recorded or fresh, and each list
// goes on with its own base capacity through clears and shrinks.
TEST(AriCommandList, SwapContentsTakesAListOfAnyCapacity) {
    // The first two columns are the base capacities of the taking and the giving list. They
    // include 8 bytes, too small for a single 16-byte allocation, and pairs where either side is
    // the larger. Rows with 0 commands swap lists that are both fresh.
    const struct {
        uint64_t empty;
        uint64_t recorded;
        uint32_t commands;
    } cases[] = {{8, 8, 0}, {8, 8, 30}, {256, 4096, 30}, {4096, 256, 30}, {256, 1024, 0}, {1024, 16, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.empty << " <- " << c.recorded << ", " << c.commands << " commands");
        CommandList taker(0, c.empty);
        CommandList giver(4, c.recorded);
        record(giver, 0, c.commands);
        // Both base capacities are read before the swap, since afterwards each list has to shrink
        // back to its own value and not to that of the memory it received.
        const uint64_t takerBase = taker.bufferBaseCapacity();
        const uint64_t giverBase = giver.bufferBaseCapacity();
        taker.swapContents(giver);
        EXPECT_EQ(values(taker), range(0, c.commands));
        EXPECT_TRUE(giver.empty());
        // The giver must be usable at once with the memory it got in exchange, without disturbing
        // the commands it gave away.
        record(giver, 500, 3);
        EXPECT_EQ(values(giver), range(500, 3));
        // Each list is grown and then cleared before shrinking, because shrinkBuffer() is fatal on
        // a list with commands. The totals below show that no swapped or grown block is left over.
        for (CommandList* list : {&taker, &giver}) {
            list->clear();
            record(*list, 900, 40);
            list->clear();
            list->shrinkBuffer();
        }
        EXPECT_EQ(taker.bufferBaseCapacity(), takerBase);
        EXPECT_EQ(taker.bufferTotalCapacity(), takerBase);
        EXPECT_EQ(giver.bufferBaseCapacity(), giverBase);
        EXPECT_EQ(giver.bufferTotalCapacity(), giverBase);
        // Back where they started, they swap again.
        giver.swapContents(taker);
    }
}

// Unlike swapContents(), ari::swap() accepts two lists that both hold commands, and it exchanges
// their base capacities as well.
TEST(AriCommandList, SwapExchangesListsWhole) {
    CommandList a(8, 256);
    record(a, 0, 5);
    CommandList b(0, 4096);
    record(b, 10, 2);
    ari::swap(a, b);
    EXPECT_EQ(values(a), range(10, 2));
    EXPECT_EQ(a.bufferBaseCapacity(), 4096u);
    EXPECT_EQ(values(b), range(0, 5));
    EXPECT_EQ(b.bufferBaseCapacity(), 256u);
    // Swapping a list with itself must leave its commands intact.
    ari::swap(a, a);
    EXPECT_EQ(values(a), range(10, 2));
}

// Taken commands come after the list's own and stay intact however both lists record, clear and
// record again afterwards.
TEST(AriCommandList, TakenCommandsOutliveLaterRecording) {
    CommandList list(0, 512);
    record(list, 0, 3);
    CommandList other(0, 512);
    record(other, 100, 20);
    // Appends the 20 commands after the list's own 3 and leaves the other list empty with no
    // memory in use.
    list.takeContents(other);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.bufferSize(), 0u);
    std::vector<uint32_t> expected = range(0, 3);
    const std::vector<uint32_t> taken = range(100, 20);
    expected.insert(expected.end(), taken.begin(), taken.end());
    EXPECT_EQ(values(list), expected);

    record(list, 200, 50);
    record(other, 300, 50);
    // Clearing and recording again makes the other list reuse its memory. Had the taken commands
    // stayed there, they would now be overwritten and the payload check in values() would report
    // it.
    other.clear();
    record(other, 400, 50);
    const std::vector<uint32_t> more = range(200, 50);
    expected.insert(expected.end(), more.begin(), more.end());
    // The expected order is 0 to 2, then 100 to 119, then 200 to 249: 73 commands in all.
    EXPECT_EQ(values(list), expected);
    EXPECT_EQ(values(other), range(400, 50));
}

// The position in the array is the numeric value of the command type, so a new or moved type needs
// the same change here and in the loop's bound. NumValues, at 18, has a label too; 19 is the first
// value that is fatal, as the last test checks.
TEST(AriCommand, LabelsOfEveryType) {
    const char* labels[] = {"DrawIndexedPrimitive",
                            "DrawPrimitive",
                            "ClearRenderTarget",
                            "ClearDepthStencil",
                            "ClearUnorderedAccess",
                            "CommandGenerateMips",
                            "CopyBufferRegion",
                            "CopyTexture",
                            "CopyTextureSubresource",
                            "ResolveSubResource",
                            "UpdateBuffer",
                            "UpdateTexture",
                            "ReadbackBuffer",
                            "ReadbackTexture",
                            "QueryBegin",
                            "QueryEnd",
                            "Dispatch",
                            "RenderCallback",
                            "NumValues"};
    for (uint32_t type = 0; type < 19; ++type) {
        EXPECT_STREQ(ari::getLabel(static_cast<CommandType>(type)), labels[type]) << type;
    }
}

// The result is the number of leading entries that agree in both colour and text. Counting stops
// at the first difference, so equal entries after it do not matter.
TEST(AriCommand, MatchingEventLabels) {
    static const char16_t s_frame[] = u"Frame";
    static const char16_t s_frameLonger[] = u"Frame\0junk"; // same text, larger count
    static const char16_t s_shadows[] = u"Shadows";
    static const char16_t s_shadow[] = u"Shadow";
    static const char16_t s_opaque[] = u"Opaque";
    // The count of a label includes its terminator: "Frame" has 5 characters and a count of 6.
    const ColorLabelPair frame{0xFF0000FF, {s_frame, 6}};
    // The text comparison ends at the first terminator, so the characters after it and the larger
    // count of 11 make no difference.
    const ColorLabelPair frameLonger{0xFF0000FF, {s_frameLonger, 11}};
    const ColorLabelPair frameGreen{0xFF00FF00, {s_frame, 6}};
    const ColorLabelPair shadows{1, {s_shadows, 8}};
    // "Shadow" and "Shadows" agree in their first 6 characters and differ at index 6, terminator
    // against s. The comparison has to include the terminator to tell them apart.
    const ColorLabelPair shadow{1, {s_shadow, 7}};
    const ColorLabelPair opaque{1, {s_opaque, 7}};

    const struct {
        const char* name;
        std::vector<ColorLabelPair> first;
        std::vector<ColorLabelPair> second;
        uint32_t matching;
    } cases[] = {
        {"both empty", {}, {}, 0},
        {"one empty", {}, {frame, shadows}, 0},
        {"equal", {frame, shadows}, {frame, shadows}, 2},
        {"equal over the shorter", {frame}, {frame, shadows, opaque}, 1},
        {"second label differs", {frame, shadows}, {frame, opaque}, 1},
        {"a prefix of a text differs", {frame, shadows}, {frame, shadow}, 1},
        {"counts are not compared", {frame, shadows}, {frameLonger, shadows}, 2},
        {"colour differs", {frame}, {frameGreen}, 0},
        {"only a later entry equal", {shadows, frame}, {opaque, frame}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ari::EventLabelStack first(c.first.data(), c.first.size());
        const ari::EventLabelStack second(c.second.data(), c.second.size());
        EXPECT_EQ(ari::getNumMatchingRenderEventLabels(first, second), c.matching);
        // The same count is expected with the arguments exchanged, which matters most for the rows
        // whose stacks differ in length.
        EXPECT_EQ(ari::getNumMatchingRenderEventLabels(second, first), c.matching);
    }

    // A recorder sets the stack after appending a command.
    CommandList list(1, 256);
    // A plain Command without payload is enough here, and the returned pointer refers to the
    // record inside the list, as the checks through back() show.
    Command* command = list.emplace_back<Command>(CommandType::Dispatch);
    const std::vector<ColorLabelPair> stack = {frame, shadows};
    command->setEventLabelStack({stack.data(), stack.size()});
    EXPECT_EQ(list.back()->getEventLabelStack().size(), 2u);
    EXPECT_EQ(list.back()->getType(), CommandType::Dispatch);
}

// Each row pairs a misuse with the text of the assertion it must trigger. The misuse is held in a
// function so that it runs only inside the macro and not while the table is being built.
TEST(AriCommandListDeathTest, MisuseIsFatal) {
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"buffer capacity 3", [] { CommandList(0, 3); }, "( bufferCapacity == 0 ) || ZQ::isPow2( bufferCapacity )"},
        {"buffer capacity 100", [] { CommandList(0, 100); }, "( bufferCapacity == 0 ) || ZQ::isPow2( bufferCapacity )"},
        {"front of an empty list", [] { CommandList(0, 0).front(); }, "!empty()"},
        {"back of an empty list", [] { CommandList(0, 0).back(); }, "!empty()"},
        {"index of an empty list", [] { CommandList(0, 0)[0]; }, "index < size()"},
        {"index at the size",
         [] {
             // Valid indices for two commands are 0 and 1, so asking for 2 tests the boundary
             // itself.
             CommandList list(0, 256);
             record(list, 0, 2);
             list[2];
         },
         "index < size()"},
        {"shrink with commands",
         [] {
             CommandList list(0, 256);
             record(list, 0, 1);
             list.shrinkBuffer();
         },
         "empty()"},
        {"swap contents into a list with commands",
         [] {
             // Only the receiving list has to be empty; here it holds one command, while the empty
             // other list is no obstacle.
             CommandList list(0, 256);
             record(list, 0, 1);
             CommandList other(0, 256);
             list.swapContents(other);
         },
         "empty()"},
        {"take from itself",
         [] {
             CommandList list(0, 256);
             list.takeContents(list);
         },
         "&other != this"},
        {"label of 19", [] { ari::getLabel(static_cast<CommandType>(19)); }, "false && \"Unhandled command type. \""},
        {"label without terminator",
         [] {
             // Both sides are the same label, so the characters never differ and the comparison
             // runs on to index 2, where the count of 2 stops it with an assertion.
             static const char16_t s_text[] = {u'a', u'b'};
             const ColorLabelPair unterminated{0, {s_text, 2}};
             ari::getNumMatchingRenderEventLabels({&unterminated, 1}, {&unterminated, 1});
         },
         "index < size()"},
        {"recorded label without terminator",
         [] {
             static const char16_t s_text[] = {u'a', u'b'};
             // The first label is well formed and the second is not, so the check made when the
             // stack is set has to look beyond the first entry.
             static const ColorLabelPair s_stack[] = {{0, {u"top", 4}}, {0, {s_text, 2}}};
             CommandList list(0, 256);
             record(list, 0, 1);
             list.back()->setEventLabelStack({s_stack, 2});
         },
         "each label ends with its terminator"},
        {"recorded label of no elements",
         [] {
             // A label without elements has no room for a terminator, so it is refused just like
             // one whose last element is a letter.
             static const ColorLabelPair s_stack[] = {{0, {}}};
             CommandList list(0, 256);
             record(list, 0, 1);
             list.back()->setEventLabelStack({s_stack, 1});
         },
         "each label ends with its terminator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(c.use(), c.text);
    }
}

} // namespace
