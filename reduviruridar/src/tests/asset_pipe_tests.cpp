/*
 * Checks the pipe's message formats on plain byte buffers, with no pipe or server involved.
 * Requests come from serializeClientRequest and server messages from writeServerMessage; they are
 * compared with literals joined by bytesOf, or read back with readClientRequest and
 * parseServerMessage. The literals fix the layout, since a round trip alone would miss a mistake
 * shared by writer and reader. The refusal tests cut or alter messages and look at the return
 * value, the output left behind or the captured log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "assertion_recorder.hpp"
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "testing/log_capture.hpp"

namespace {
using namespace XJ::AssetPipe;
using Bytes = std::vector<std::uint8_t>;

Bytes requestBytes(const ClientRequest& request) {
    std::array<std::uint8_t, kRequestBufferSize> buffer{};
    std::size_t size = 0;
    EXPECT_TRUE(serializeClientRequest(request, buffer, size));
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// Parts with zero bytes need the sv suffix, because a plain literal becomes a view that stops at
// its first zero: "\x01\0\0\0\0\0\0\0" would shrink from eight bytes to one.
Bytes bytesOf(std::initializer_list<std::string_view> parts) {
    Bytes out;
    for (std::string_view part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

using namespace std::string_view_literals;
// Requests and server messages both begin with this: four fixed bytes, then version 1 as four
// bytes, lowest first.
const auto kHeader = "\x91\x3B\x02\x00\x01\x00\x00\x00"sv;

TEST(AssetPipeMessages, RequestsHaveTheirWireLayout) {
    const Bytes assetRequest = requestBytes({ClientRequestType::ASSET_REQUEST, "shaders/a.fx", true});
    EXPECT_EQ(assetRequest.size(), 33u);
    // Header 8, type 8, text length 4, text 12 and blocking flag 1 add up to 33. The length counts
    // the text's bytes, and no terminator follows them.
    EXPECT_EQ(assetRequest, bytesOf({kHeader, "\x01\0\0\0\0\0\0\0"sv, "\x0C\0\0\0"sv, "shaders/a.fx", "\x01"sv}));

    // A nine-byte name gives the 30-byte message.
    EXPECT_EQ(requestBytes({ClientRequestType::ASSET_REQUEST, "a/b/c.txt", true}).size(), 30u);

    const Bytes lock = requestBytes({ClientRequestType::LOCK, "", true});
    EXPECT_EQ(lock, bytesOf({kHeader, "\x02\0\0\0\0\0\0\0"sv, "\0\0\0\0"sv, "\x01"sv}));
    EXPECT_EQ(lock.size(), 21u);
}

TEST(AssetPipeMessages, ARequestTooLongForItsBufferIsRefusedWithoutTrippingTheReservation) {
    AssertionRecorder recorder;
    meshfold::testing::LogCapture log;
    // 994 text bytes are the most a 1,024-byte buffer takes; from 995 on the request is refused,
    // including the lengths whose writes alone would still fit.
    EXPECT_EQ(requestBytes({ClientRequestType::ASSET_REQUEST, std::string(994, 'a'), true}).size(), 1015u);
    // A request has 21 bytes besides its text, so 995 letters need 1,016 bytes and 1,003 exactly
    // 1,024: the first four lengths would fit by their bytes and must be refused all the same.
    // Only 5,000 is too long in itself.
    for (const std::size_t length : {995u, 1000u, 1002u, 1003u, 5000u}) {
        std::array<std::uint8_t, kRequestBufferSize> buffer{};
        // Starts at 7 so that the zero below proves that the refusal itself resets it.
        std::size_t size = 7;
        EXPECT_FALSE(
            serializeClientRequest({ClientRequestType::ASSET_REQUEST, std::string(length, 'a'), true}, buffer, size))
            << length;
        EXPECT_EQ(size, 0u);
    }
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_TRUE(log.contains("does not fit the 1024-byte message buffer"));
}

TEST(AssetPipeMessages, DescriptionsNameEachRequestType) {
    struct Case {
        int type;
        const char* description;
    };
    // The same text goes into each request, yet only type 1 shows it; the others give a fixed
    // name. 9 matches no type and leads to the fallback and the single log line expected below.
    const Case cases[] = {{1, "shaders/a.fx"}, {2, ":Lock"},     {3, ":Unlock"},
                          {4, ":Ready"},       {5, ":Identify"}, {9, ":Unknown"}};
    meshfold::testing::LogCapture log;
    for (const Case& c : cases) {
        const ClientRequest request{static_cast<ClientRequestType>(c.type), "shaders/a.fx", false};
        EXPECT_EQ(ClientRequest::getDescription(request), c.description);
    }
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("CRITICAL: [Other] XJ::AssetPipe::ClientRequest::getDescription: Unhandled "
                                     "AssetPipe::ClientMessageType 9\n"));
}

TEST(AssetPipeMessages, NamesFollowThePipeId) {
    EXPECT_EQ(makePipePath(u"ReduvIruridar0123456789ABCDEF"), u"\\\\.\\pipe\\ReduvIruridar0123456789ABCDEF");
    EXPECT_EQ(makeCommandMutexName(u"R1"), u"Local\\R1Command");
    EXPECT_EQ(makeProcessMutexName(u"R1"), u"Local\\R1Process");
}

Bytes serverMessage(AssetPipeMessageID id, std::string_view a, std::string_view b, std::int32_t value) {
    std::array<std::uint8_t, 256> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    EXPECT_TRUE(writeServerMessage(stream, id, a, b, value));
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stream.size()));
}

TEST(AssetPipeMessages, ServerMessagesAreReadBackByKind) {
    ServerMessage message;
    const Bytes response = serverMessage(AssetPipeMessageID::ASSET_RESPONSE, "shaders/a.fx", "out/a.fx", -3);
    // The status is an int32 but takes eight bytes, sign-extended: -3 becomes FD followed by seven
    // FF. Reading it back must give -3 again.
    EXPECT_EQ(response, bytesOf({kHeader, "\x01\0\0\0\0\0\0\0"sv, "\x0C\0\0\0"sv, "shaders/a.fx", "\x08\0\0\0"sv,
                                 "out/a.fx", "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv}));
    ASSERT_TRUE(parseServerMessage(response.data(), response.size(), message));
    const auto& assetResponse = std::get<AssetResponse>(message);
    EXPECT_EQ(assetResponse.requestName, "shaders/a.fx");
    EXPECT_EQ(assetResponse.resultPath, "out/a.fx");
    EXPECT_EQ(assetResponse.status, -3);

    const Bytes update = serverMessage(AssetPipeMessageID::ASSET_UPDATE, "res", "tex/a.dds", 2);
    ASSERT_TRUE(parseServerMessage(update.data(), update.size(), message));
    const auto& notice = std::get<AssetUpdateNotice>(message);
    EXPECT_EQ(notice.basePath, "res");
    EXPECT_EQ(notice.resourcePath, "tex/a.dds");
    EXPECT_EQ(notice.code, 2);

    std::array<std::uint8_t, 64> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    ASSERT_TRUE(writeServerMessage(stream, 2, ""));
    // A command response has a layout of its own: after id 3 comes the request type in eight
    // bytes, then a single text and no status. With an empty text that makes 8 + 8 + 8 + 4 = 28
    // bytes.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stream.size())),
              bytesOf({kHeader, "\x03\0\0\0\0\0\0\0"sv, "\x02\0\0\0\0\0\0\0"sv, "\0\0\0\0"sv}));
    ASSERT_TRUE(parseServerMessage(buffer.data(), static_cast<std::size_t>(stream.size()), message));
    EXPECT_EQ(std::get<CommandResponse>(message).requestType, 2u);
}

TEST(AssetPipeMessages, BadServerMessagesAreDroppedWithTheirLines) {
    const Bytes complete = serverMessage(AssetPipeMessageID::ASSET_RESPONSE, "a", "b", 1);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* line;
    };
    // Header and id are checked before the body, so the first three cases need none. A wrong magic
    // is reported as version 0 although the bytes say 1. The cuts hit different fields: half an
    // id, a status missing or one byte short, a text of 3 bytes announced as 5, a command without
    // its text length.
    const Case cases[] = {
        {"version 2", bytesOf({"\x91\x3B\x02\x00\x02\x00\x00\x00"sv, "\x01\0\0\0\0\0\0\0"sv}),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: pipe data version mismatch 2\n"},
        {"wrong magic", bytesOf({"\x90\x3B\x02\x00\x01\x00\x00\x00"sv, "\x01\0\0\0\0\0\0\0"sv}),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: pipe data version mismatch 0\n"},
        {"id 4", bytesOf({kHeader, "\x04\0\0\0\0\0\0\0"sv}),
         "CRITICAL: [Other] XJ::AssetClient::pipeThreadFunc: Unhandled AssetPipeMessageID 4\n"},
        {"no id", bytesOf({kHeader, "\x01\0\0\0"sv}),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: message without an AssetPipeMessageID dropped\n"},
        {"no status", Bytes(complete.begin(), complete.end() - 8),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: truncated message of AssetPipeMessageID 1 dropped\n"},
        {"status cut", Bytes(complete.begin(), complete.end() - 1),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: truncated message of AssetPipeMessageID 1 dropped\n"},
        {"text cut", bytesOf({kHeader, "\x02\0\0\0\0\0\0\0"sv, "\x05\0\0\0"sv, "res"}),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: truncated message of AssetPipeMessageID 2 dropped\n"},
        {"command cut", bytesOf({kHeader, "\x03\0\0\0\0\0\0\0"sv, "\x02\0\0\0\0\0\0\0"sv}),
         "ERROR: [Other] XJ::AssetClient::pipeThreadFunc: truncated message of AssetPipeMessageID 3 dropped\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the exact match sees only that case's line.
        meshfold::testing::LogCapture log;
        ServerMessage message;
        EXPECT_FALSE(parseServerMessage(c.bytes.data(), c.bytes.size(), message)) << c.what;
        EXPECT_THAT(log.lines(), testing::ElementsAre(c.line)) << c.what;
    }
}

TEST(AssetPipeMessages, TheServerReadsRequestsAndRefusesBrokenOnes) {
    const Bytes request = requestBytes({ClientRequestType::IDENTIFY, "editor", false});
    ClientRequest read;
    ASSERT_TRUE(readClientRequest(request.data(), request.size(), read));
    EXPECT_EQ(read.type, ClientRequestType::IDENTIFY);
    EXPECT_EQ(read.text, "editor");
    EXPECT_FALSE(read.blocking);

    ClientRequest untouched{ClientRequestType::LOCK, "kept", true};
    // The byte cut off is the blocking flag. The request is refused though type and text are
    // complete, and the output keeps its old text.
    EXPECT_FALSE(readClientRequest(request.data(), request.size() - 1, untouched));
    EXPECT_EQ(untouched.text, "kept");
    Bytes otherVersion = request;
    // Byte 4 is the lowest byte of the version, right after the four fixed bytes.
    otherVersion[4] = 2;
    EXPECT_FALSE(readClientRequest(otherVersion.data(), otherVersion.size(), untouched));
}
} // namespace
