/*
 * Turns client requests and server messages into framed byte buffers and back, and moves such
 * buffers over a message pipe with bounded waits. On the client's side serializeClientRequest
 * fills a buffer that writeOverlappedPipe sends, and parseServerMessage decodes what
 * readOverlappedPipe received; writeServerMessage and readClientRequest are their counterparts.
 * Both directions start with the same header, whose version must equal kPipeFormatVersion before a
 * field is read. The functions share no state, and a pipe has to be opened by connectToPipe before
 * it carries data. Failures come back as false or an empty optional, most of them logged here.
 */
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"

#include <algorithm>

#include "asset_log.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/text_conversion.hpp"
#include "reduviruridar/serialization/raw_memory_read_stream.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "reduviruridar/serialization/serialization.hpp"

namespace XJ::AssetPipe {
namespace {
// The fields of the server's messages behind their id.
struct TextsAndValue {
    // The id stands first in fields() because parseServerMessage reads it alone before it can
    // choose the payload's type. The texts are views, so the strings behind them must outlive the
    // serialize call.
    AssetPipeMessageID id;
    std::string_view firstText;
    std::string_view secondText;
    std::int32_t value;
    auto fields() const { return std::tie(id, firstText, secondText, value); }
};

// The number precedes the text here, the order in which CommandResponseFields reads them back.
struct ValueAndText {
    AssetPipeMessageID id;
    std::uint32_t value;
    std::string_view text;
    auto fields() const { return std::tie(id, value, text); }
};

// Adds no data to its base, just the order in which the payload is read. That order must match
// what TextsAndValue writes behind its id: two texts, then the number.
struct AssetResponseFields : AssetResponse {
    auto fields() { return std::tie(requestName, resultPath, status); }
};
struct AssetUpdateFields : AssetUpdateNotice {
    auto fields() { return std::tie(basePath, resourcePath, code); }
};
struct CommandResponseFields : CommandResponse {
    auto fields() { return std::tie(requestType, requestText); }
};

// Reads the payload of one kind; a message that ends before it is complete is refused.
template <typename Fields, typename Message>
bool readPayload(Serialization::Deserializer& reader, std::int32_t id, ServerMessage& out) {
    // Filled as a local, so that a message cut off halfway leaves out as it was.
    Fields fields;
    if (!reader.deserialize(fields)) {
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetClient::pipeThreadFunc: truncated message of AssetPipeMessageID %d dropped\n", id);
        return false;
    }
    // The cast to the base type moves the strings out of the local and hands out a plain Message
    // instead of the reading helper.
    out = static_cast<Message&&>(fields);
    return true;
}

} // namespace

// An empty result means that the name has no exact UTF-8 form. Callers must then give up, as
// connectToPipe does, instead of going on with an altered name that could belong to another pipe.
std::optional<std::string> systemNameOf(std::u16string_view name) {
    std::optional<std::string> exact = platform::exactUtf8(name);
    if (!exact)
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetPipe: a pipe or mutex name that is not valid UTF-16 text is refused\n");
    return exact;
}

// An asset request is described by its own text, the other kinds by a fixed word with a leading
// colon. The switch has no default, so a compiler can warn about an unhandled enumerator; a value
// outside the enum falls through to the log call and ":Unknown".
std::string ClientRequest::getDescription(const ClientRequest& request) {
    switch (request.type) {
    case ClientRequestType::ASSET_REQUEST:
        return request.text;
    case ClientRequestType::LOCK:
        return ":Lock";
    case ClientRequestType::UNLOCK:
        return ":Unlock";
    case ClientRequestType::READY:
        return ":Ready";
    case ClientRequestType::IDENTIFY:
        return ":Identify";
    }
    ASSET_LOG(ZQ::LogLevel::CRITICAL,
              "XJ::AssetPipe::ClientRequest::getDescription: Unhandled AssetPipe::ClientMessageType %d\n",
              static_cast<int>(request.type));
    return ":Unknown";
}

// The doubled backslashes are escapes: the id "abc" gives \\.\pipe\abc.
std::u16string makePipePath(std::u16string_view pipeId) { return u"\\\\.\\pipe\\" + std::u16string(pipeId); }

// The id "abc" gives Local\abcCommand. The suffix alone keeps this mutex apart from the one of
// makeProcessMutexName for the same id.
std::u16string makeCommandMutexName(std::u16string_view pipeId) {
    return u"Local\\" + std::u16string(pipeId) + u"Command";
}

std::u16string makeProcessMutexName(std::u16string_view pipeId) {
    return u"Local\\" + std::u16string(pipeId) + u"Process";
}

// On success size is the length of the whole message, header included; on every refusal it stays
// 0, so a caller cannot send a stale length.
bool serializeClientRequest(const ClientRequest& request, std::span<std::uint8_t> buffer, std::size_t& size) {
    size = 0;
    RawMemoryWriteStream stream(buffer.data(), buffer.size());
    Serialization::Serializer serializer(kPipeFormatVersion, stream);
    // The serializer reserves the request's whole size, header included, on a stream that holds
    // the header already; a request that does not pass that check is refused here instead.
    const std::uint64_t needed = serializer.getSize(request);
    // The first test catches a buffer too small for the header, whose failed write the
    // Serializer's constructor does not report. The second asks for the full size behind the
    // header: with a header of 8 bytes and a buffer of 100, a request of up to 92 bytes passes,
    // although its message then ends at byte 92.
    if (stream.size() != Serialization::kHeaderSize || !stream.canWrite(needed)) {
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetPipe::serializeClientRequest: a request of %llu bytes does not fit the %zu-byte message "
                  "buffer; refused\n",
                  static_cast<unsigned long long>(needed), buffer.size());
        return false;
    }
    if (!serializer.serialize(request))
        return false;
    size = static_cast<std::size_t>(stream.size());
    return true;
}

// The steps are bound to the stream's position: header, id, then the payload from where the id
// ended. In every failing case out keeps its former value.
bool parseServerMessage(const void* data, std::size_t size, ServerMessage& out) {
    RawMemoryReadStream stream(data, size);
    Serialization::Deserializer reader(stream);
    if (reader.version() != kPipeFormatVersion) {
        ASSET_LOG(ZQ::LogLevel::ERROR, "XJ::AssetClient::pipeThreadFunc: pipe data version mismatch %d\n",
                  static_cast<int>(reader.version()));
        return false;
    }
    // Read as a plain number, not as the enum, so that an id this client does not know can still
    // be logged.
    std::uint32_t rawId = 0;
    if (!reader.deserialize(rawId)) {
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetClient::pipeThreadFunc: message without an AssetPipeMessageID dropped\n");
        return false;
    }
    const auto id = static_cast<std::int32_t>(rawId);
    switch (static_cast<AssetPipeMessageID>(id)) {
    case AssetPipeMessageID::ASSET_RESPONSE:
        return readPayload<AssetResponseFields, AssetResponse>(reader, id, out);
    case AssetPipeMessageID::ASSET_UPDATE:
        return readPayload<AssetUpdateFields, AssetUpdateNotice>(reader, id, out);
    case AssetPipeMessageID::COMMAND_RESPONSE:
        return readPayload<CommandResponseFields, CommandResponse>(reader, id, out);
    }
    ASSET_LOG(ZQ::LogLevel::CRITICAL, "XJ::AssetClient::pipeThreadFunc: Unhandled AssetPipeMessageID %d\n", id);
    return false;
}

// For the two kinds laid out as text, text, number: ASSET_RESPONSE and ASSET_UPDATE. The id is not
// checked, and a COMMAND_RESPONSE sent this way would be read back in the wrong field order; the
// other overload is for that one.
bool writeServerMessage(Serialization::IWriteStream& stream, AssetPipeMessageID id, std::string_view firstText,
                        std::string_view secondText, std::int32_t value) {
    Serialization::Serializer serializer(kPipeFormatVersion, stream);
    return serializer.serialize(TextsAndValue{id, firstText, secondText, value});
}

bool writeServerMessage(Serialization::IWriteStream& stream, std::uint32_t requestType, std::string_view requestText) {
    Serialization::Serializer serializer(kPipeFormatVersion, stream);
    return serializer.serialize(ValueAndText{AssetPipeMessageID::COMMAND_RESPONSE, requestType, requestText});
}

// Refuses a wrong version or a short message without a log line. The request is read into a local
// first, so out changes on success alone.
bool readClientRequest(const void* data, std::size_t size, ClientRequest& out) {
    RawMemoryReadStream stream(data, size);
    Serialization::Deserializer reader(stream);
    if (reader.version() != kPipeFormatVersion)
        return false;
    ClientRequest request;
    if (!reader.deserialize(request))
        return false;
    out = std::move(request);
    return true;
}

// Retries while the server is busy, until busyTimeoutMs has passed or the waits are closed. Any
// other result of the connect attempt, good or bad, ends the loop at once and is judged from error
// afterwards.
bool connectToPipe(std::u16string_view pipePath, platform::MessagePipe& out, std::uint32_t busyTimeoutMs,
                   ClientWaits* waits) {
    const std::optional<std::string> systemName = systemNameOf(pipePath);
    if (!systemName)
        return false;
    const std::string& path = *systemName;
    std::uint32_t error = 0;
    // One attempt and, while the server is busy, a short pause; true once the outcome is known.
    const auto attempt = [&](std::uint32_t ms) {
        error = platform::connectMessagePipe(path, out);
        if (error != platform::kErrorPipeBusy)
            return true;
        // A result of 0 means that another attempt is worthwhile, so the lambda returns false and
        // is called again. Anything else replaces the busy error and becomes the outcome. The
        // pause is at least 1 ms, even when the slice is 0.
        const std::uint32_t gone = platform::waitMessagePipe(path, std::max(ms, 1u));
        if (gone != 0)
            error = gone;
        return gone != 0;
    };
    // A caller without waits of its own still has its wait bounded the same way.
    ClientWaits ownWaits;
    ClientWaits& through = waits != nullptr ? *waits : ownWaits;
    if (through.wait(ClientWaits::Kind::PipeBusy, busyTimeoutMs, attempt) != ClientWaits::End::Came)
        return false; // still busy when the time ran out, or the caller is shutting down
    if (error == platform::kErrorAccessDenied)
        ASSET_LOG(ZQ::LogLevel::ERROR,
                  "XJ::AssetPipe::connectToPipe: the server of '%s' is not a process of this user; refused\n",
                  path.c_str());
    return error == 0;
}

// Without waits there is a single attempt with the whole time-out; with them the time is split
// into slices, so that a shutdown can end the wait early. A time-out falls through to the log call
// as a failure, while a shutdown returns false silently.
bool writeOverlappedPipe(platform::MessagePipe& pipe, const void* data, std::size_t numBytes, std::uint32_t timeoutMs,
                         ClientWaits* waits) {
    platform::MessagePipe::Result result;
    bool waited = false;
    const auto attempt = [&](std::uint32_t ms) {
        result = pipe.write(data, numBytes, ms);
        // Collected over all slices, since the last one alone need not show that the write had
        // been pending; the log text depends on it.
        waited = waited || result.waited;
        return result.error != platform::kErrorWaitTimeout;
    };
    if (waits == nullptr)
        attempt(timeoutMs);
    else if (waits->wait(ClientWaits::Kind::Write, timeoutMs, attempt) == ClientWaits::End::ShutDown)
        return false; // given up because the caller is shutting down: no failure of the pipe
    if (result.error == 0)
        return true;
    ASSET_LOG(ZQ::LogLevel::ERROR, "writeToOverlappedPipe: %s failed. Code: %d\n",
              waited ? "Overlapped WriteFile" : "Call to WriteFile", static_cast<int>(result.error));
    return false;
}

// On failure bytesRead is left untouched, so callers must test the result first. It may be null
// when the count is of no interest.
bool readOverlappedPipe(platform::MessagePipe& pipe, void* buffer, std::size_t numBytes, std::size_t* bytesRead,
                        std::uint32_t timeoutMs) {
    const platform::MessagePipe::Result result = pipe.read(buffer, numBytes, timeoutMs);
    if (result.error == 0) {
        if (bytesRead != nullptr)
            *bytesRead = result.bytes;
        return true;
    }
    if (!result.waited) {
        // A pipe found broken at once is how the other end's closing shows, so it is not logged.
        // After a wait each error is logged below, a time-out and a broken pipe included.
        if (result.error != platform::kErrorBrokenPipe)
            ASSET_LOG(ZQ::LogLevel::ERROR, "readOverlappedPipe: Call to ReadFile failed. Code: %d\n",
                      static_cast<int>(result.error));
        return false;
    }
    ASSET_LOG(ZQ::LogLevel::ERROR, "readOverlappedPipe: Overlapped ReadFile failed. Code: %d\n",
              static_cast<int>(result.error));
    return false;
}

} // namespace XJ::AssetPipe
