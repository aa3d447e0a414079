// What crosses the asset server's pipe: the client's requests and the server's messages, each one
// pipe message holding one serialised stream of format version 1; the names under which client
// and server find each other; and the pipe reads and writes of the client.
//
// Client to server: header, `type` (8 bytes), `text` (u32 count + bytes), `blocking` (1 byte).
// Server to client: header, the 8-byte AssetPipeMessageID, then that message's fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/local_pipe.hpp"
#include "platform/threads.hpp"
#include "reduviruridar/asset_pipeline/client_waits.hpp"
#include "reduviruridar/serialization/streams.hpp"

namespace XJ::AssetPipe {

inline constexpr std::uint32_t kPipeFormatVersion = 1;
// The buffer a request is built in, and the one a server message is read into.
inline constexpr std::size_t kRequestBufferSize = 1024;
inline constexpr std::size_t kMessageBufferSize = 65536;

enum class ClientRequestType : std::int32_t {
    ASSET_REQUEST = 1,
    LOCK = 2,
    UNLOCK = 3,
    READY = 4,
    IDENTIFY = 5,
};

// The kind of a message from the server.
enum class AssetPipeMessageID : std::int32_t {
    ASSET_RESPONSE = 1,
    ASSET_UPDATE = 2,
    COMMAND_RESPONSE = 3,
};

struct ClientRequest {
    ClientRequestType type = ClientRequestType::ASSET_REQUEST;
    std::string text;
    bool blocking = false;

    auto fields() { return std::tie(type, text, blocking); }
    auto fields() const { return std::tie(type, text, blocking); }

    // The text that names the request in the request log: an asset request's own text, or
    // ":Lock", ":Unlock", ":Ready", ":Identify"; ":Unknown" (and a CRITICAL line) for any other.
    static std::string getDescription(const ClientRequest& request);
};

// ASSET_RESPONSE: the answer to an asset request.
struct AssetResponse {
    std::string requestName; // the asset name exactly as the client sent it
    std::string resultPath;  // where the converted asset may be read; empty: where it is
    std::int32_t status = 0;
};

// ASSET_UPDATE: a notification that a converted resource changed.
struct AssetUpdateNotice {
    std::string basePath;
    std::string resourcePath; // relative to basePath
    std::int32_t code = 0;
};

// COMMAND_RESPONSE: the answer to a command (lock, unlock, ready, identify).
struct CommandResponse {
    std::uint32_t requestType = 0; // the ClientRequestType answered
    std::string requestText;
};

using ServerMessage = std::variant<AssetResponse, AssetUpdateNotice, CommandResponse>;

// The names of one server: the pipe "\\.\pipe\<pipeId>" and the mutexes "Local\<pipeId>Command"
// (held for the whole of one command) and "Local\<pipeId>Process" (held while a server is
// looked for and started).
std::u16string makePipePath(std::u16string_view pipeId);
std::u16string makeCommandMutexName(std::u16string_view pipeId);
std::u16string makeProcessMutexName(std::u16string_view pipeId);
// A pipe or mutex name as the system takes it: its exact UTF-8 form, or nothing, with an ERROR, for
// a name with an unpaired surrogate (converted, it would become another name).
std::optional<std::string> systemNameOf(std::u16string_view name);

// Serialises `request` as one pipe message into `buffer` (kRequestBufferSize bytes for the pipe
// thread) and sets `size` to its length. A request that does not fit is refused with an ERROR
// line before anything is written.
bool serializeClientRequest(const ClientRequest& request, std::span<std::uint8_t> buffer, std::size_t& size);

// Reads one server message of `size` bytes. A wrong version or magic, an unknown id, and a
// message that ends before its fields are complete are logged and refused (false): the caller
// drops the message and keeps the connection.
bool parseServerMessage(const void* data, std::size_t size, ServerMessage& out);

// The server side of the same messages: writers of the server's messages (a top-level write of
// the id and the fields, in order, behind a version 1 header) and the reader of a request, which
// refuses a wrong header and a request that ends early.
bool writeServerMessage(Serialization::IWriteStream& stream, AssetPipeMessageID id, std::string_view firstText,
                        std::string_view secondText, std::int32_t value);
bool writeServerMessage(Serialization::IWriteStream& stream, std::uint32_t requestType, std::string_view requestText);
bool readClientRequest(const void* data, std::size_t size, ClientRequest& out);

// How long a server that takes no connection now is waited for, in short pauses between
// attempts, before the connection attempt gives up.
inline constexpr std::uint32_t kPipeBusyTimeoutMs = 1000;

// Opens the server's pipe: while the server is busy, waits at most `busyTimeoutMs` and tries
// again, and refuses a server that runs as another user. The wait goes through `waits` when given
// (a client's, which counts it and cuts it short when the client shuts down). True with the
// connection in `out`.
bool connectToPipe(std::u16string_view pipePath, platform::MessagePipe& out,
                   std::uint32_t busyTimeoutMs = kPipeBusyTimeoutMs, ClientWaits* waits = nullptr);

// One pipe write of a whole message and one pipe read of a whole message (at most `numBytes`;
// a longer message fails the read). Each waits at most `timeoutMs` for the other end and logs
// its failure at ERROR, except a read that finds the pipe already broken, which fails silently.
// The write's wait goes through `waits` when given (a client's, which counts it and cuts it short
// when the client shuts down: the write then fails without an ERROR). A message goes whole or not
// at all, so the wait for room may look at shut-down in between.
bool writeOverlappedPipe(platform::MessagePipe& pipe, const void* data, std::size_t numBytes,
                         std::uint32_t timeoutMs = platform::kInfiniteWait, ClientWaits* waits = nullptr);
bool readOverlappedPipe(platform::MessagePipe& pipe, void* buffer, std::size_t numBytes, std::size_t* bytesRead,
                        std::uint32_t timeoutMs = platform::kInfiniteWait);

} // namespace XJ::AssetPipe
