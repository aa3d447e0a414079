// Fuzz harness of the asset client's handling of one message from its server: the input is one
// pipe message, handed to a client (conversion off, so without a pipe thread) that waits for an
// asset answer and a command answer. Whatever the message holds, the client ends in a consistent
// state: an answer releases exactly its own waiter (a command's as acknowledged, status 0), an
// update lands in the update list, anything else changes nothing; and the client calls the message well-formed (which
// ends its reconnect back-off) exactly when the server message reader takes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/asset_client_probe.hpp"
#include "platform/process_command_line.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setProcessCommandLineForTesting(std::string("fuzz -noConversion"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using XJ::AssetClient;
    using XJ::AssetClientProbe;
    using XJ::AssetPipe::ClientRequestType;
    const std::unique_ptr<AssetClient> made =
        AssetClient::make(nullptr, "fuzz", "", AssetClient::SUPPORTS_FILE_REDIRECTION, AssetClient::Configuration{});
    AssetClient& client = *made;
    const auto asset = AssetClientProbe::addPending(client, {ClientRequestType::ASSET_REQUEST, "a.dds"});
    const auto command = AssetClientProbe::addPending(client, {ClientRequestType::LOCK, ""});
    const bool wellFormed = AssetClientProbe::handle(client, data, size);
    XJ::AssetPipe::ServerMessage message;
    if (wellFormed != XJ::AssetPipe::parseServerMessage(data, size, message))
        std::abort();

    const bool assetAnswered = asset->wait(0);
    const bool commandAnswered = command->wait(0);
    const std::size_t answered = (assetAnswered ? 1 : 0) + (commandAnswered ? 1 : 0);
    const std::size_t updates = client.takeAssetUpdates().size();
    if (answered + updates > 1 || (!wellFormed && answered + updates != 0) ||
        AssetClientProbe::pendingCount(client) != 2 - answered)
        std::abort();
    if (!assetAnswered && asset->status != AssetClient::kStatusNoAnswer)
        std::abort();
    if (command->status != (commandAnswered ? 0u : AssetClient::kStatusNoAnswer))
        std::abort();
    return 0;
}
