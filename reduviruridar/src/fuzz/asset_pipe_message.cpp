// Fuzz harness of the asset pipe's message readers: the input is one pipe message, read as a
// server message by the client's reader and as a request by the server's. What either accepts is
// written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"

namespace {
using namespace XJ::AssetPipe;

void checkServerMessage(const ServerMessage& message) {
    std::vector<std::uint8_t> buffer(kMessageBufferSize * 2);
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    bool written = false;
    if (const auto* response = std::get_if<AssetResponse>(&message))
        written = writeServerMessage(stream, AssetPipeMessageID::ASSET_RESPONSE, response->requestName,
                                     response->resultPath, response->status);
    else if (const auto* update = std::get_if<AssetUpdateNotice>(&message))
        written = writeServerMessage(stream, AssetPipeMessageID::ASSET_UPDATE, update->basePath, update->resourcePath,
                                     update->code);
    else if (const auto* command = std::get_if<CommandResponse>(&message))
        written = writeServerMessage(stream, command->requestType, command->requestText);
    ServerMessage again;
    if (!written || !parseServerMessage(buffer.data(), static_cast<std::size_t>(stream.size()), again))
        std::abort();
    if (message.index() != again.index())
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ServerMessage message;
    if (parseServerMessage(data, size, message))
        checkServerMessage(message);

    ClientRequest request;
    if (readClientRequest(data, size, request)) {
        std::vector<std::uint8_t> buffer(kRequestBufferSize);
        std::size_t written = 0;
        if (serializeClientRequest(request, buffer, written)) {
            ClientRequest again;
            if (!readClientRequest(buffer.data(), written, again) || again.type != request.type ||
                again.text != request.text || again.blocking != request.blocking)
                std::abort();
        }
    }
    return 0;
}
