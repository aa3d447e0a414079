// Test helper: an asset server on a thread of the test, on the pipe of a given pipe identity. It
// records every request it reads and, when answering, answers each asset request with its
// result path (status 0) and each command with its command response. Tests can also send any
// message of their own to the connected client, and drop the connection.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error_codes.hpp"
#include "platform/local_pipe.hpp"
#include "platform/text_conversion.hpp"
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"

class AssetTestServer {
public:
    // Long enough for any machine; reached only when something is broken.
    static constexpr std::uint32_t kBoundMs = 10000;

    explicit AssetTestServer(std::u16string_view pipeId, bool answering = true) : answering_(answering) {
        path_ = platform::toUtf8(XJ::AssetPipe::makePipePath(pipeId));
        created_ = platform::MessagePipeListener::create(path_, listener_) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~AssetTestServer() { stop(); }
    AssetTestServer(const AssetTestServer&) = delete;
    AssetTestServer& operator=(const AssetTestServer&) = delete;

    bool created() const { return created_; }

    // Ends the server: its connection and its name go.
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mutex_);
        pipe_.close();
        listener_.close();
    }

    void setAnswering(bool answering) { answering_ = answering; }
    // A server that stops reading leaves its client's messages in the pipe until it is full.
    void setReading(bool reading) { reading_ = reading; }
    // Closes every connection as soon as it is accepted (a server that breaks at once).
    void setClosingAtOnce(bool closing) { closingAtOnce_ = closing; }
    // A scripted server: each of the next `count` connections gets `message` (unless empty) and is
    // closed at once; connections after them wait, unaccepted, in the listener's queue.
    void script(std::vector<std::uint8_t> message, int count) {
        std::lock_guard lock(mutex_);
        scriptMessage_ = std::move(message);
        scriptLeft_ = count;
        scripted_ = true;
    }
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    void setResultPath(std::string resultPath) {
        std::lock_guard lock(mutex_);
        resultPath_ = std::move(resultPath);
    }

    // Waits (bounded) until `predicate` holds for the requests received so far.
    bool waitForRequests(const std::function<bool(const std::vector<XJ::AssetPipe::ClientRequest>&)>& predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return predicate(requests_); });
    }
    bool waitForCount(XJ::AssetPipe::ClientRequestType type, std::size_t count) {
        return waitForRequests([&](const auto& requests) { return countOf(requests, type) >= count; });
    }
    bool waitForConnections(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return connections_ >= count; });
    }

    std::vector<XJ::AssetPipe::ClientRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count(XJ::AssetPipe::ClientRequestType type) const {
        std::lock_guard lock(mutex_);
        return countOf(requests_, type);
    }

    // Sends raw bytes as one message to the connected client.
    bool sendRaw(const void* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        return pipe_.isOpen() && pipe_.write(data, size, kBoundMs).error == 0;
    }
    bool sendAssetResponse(const std::string& name, const std::string& resultPath, std::int32_t status) {
        return sendMessage(XJ::AssetPipe::AssetPipeMessageID::ASSET_RESPONSE, name, resultPath, status);
    }
    bool sendAssetUpdate(const std::string& basePath, const std::string& resourcePath, std::int32_t code) {
        return sendMessage(XJ::AssetPipe::AssetPipeMessageID::ASSET_UPDATE, basePath, resourcePath, code);
    }

    // Drops the current connection; the server takes the next one.
    void dropConnection() {
        std::lock_guard lock(mutex_);
        pipe_.close();
    }

private:
    static std::size_t countOf(const std::vector<XJ::AssetPipe::ClientRequest>& requests,
                               XJ::AssetPipe::ClientRequestType type) {
        std::size_t n = 0;
        for (const auto& request : requests)
            n += request.type == type ? 1 : 0;
        return n;
    }

    bool sendMessage(XJ::AssetPipe::AssetPipeMessageID id, const std::string& first, const std::string& second,
                     std::int32_t value) {
        std::array<std::uint8_t, 2048> buffer{};
        XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
        XJ::AssetPipe::writeServerMessage(stream, id, first, second, value);
        return sendRaw(buffer.data(), static_cast<std::size_t>(stream.size()));
    }

    void answer(const XJ::AssetPipe::ClientRequest& request) {
        std::array<std::uint8_t, 2048> buffer{};
        XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
        if (request.type == XJ::AssetPipe::ClientRequestType::ASSET_REQUEST) {
            if (!request.blocking)
                return;
            std::string resultPath;
            {
                std::lock_guard lock(mutex_);
                resultPath = resultPath_;
            }
            XJ::AssetPipe::writeServerMessage(stream, XJ::AssetPipe::AssetPipeMessageID::ASSET_RESPONSE, request.text,
                                              resultPath, 0);
        } else if (request.type != XJ::AssetPipe::ClientRequestType::IDENTIFY) {
            XJ::AssetPipe::writeServerMessage(stream, static_cast<std::uint32_t>(request.type), request.text);
        } else {
            return;
        }
        sendRaw(buffer.data(), static_cast<std::size_t>(stream.size()));
    }

    // Accepts and reads in short bounded waits, so that stop() is seen promptly.
    void serve() {
        std::vector<std::uint8_t> buffer(XJ::AssetPipe::kMessageBufferSize);
        while (!stopping_) {
            bool connected = false;
            {
                std::lock_guard lock(mutex_);
                connected = pipe_.isOpen();
            }
            if (!connected) {
                bool waiting = false;
                {
                    std::lock_guard lock(mutex_);
                    waiting = scripted_ && scriptLeft_ == 0;
                }
                if (waiting) {
                    std::unique_lock lock(mutex_);
                    changed_.wait_for(lock, std::chrono::milliseconds(20));
                    continue;
                }
                platform::MessagePipe accepted;
                if (!created_ || listener_.accept(accepted, 20) != 0)
                    continue;
                std::lock_guard lock(mutex_);
                ++connections_;
                if (scripted_) {
                    --scriptLeft_;
                    if (!scriptMessage_.empty())
                        accepted.write(scriptMessage_.data(), scriptMessage_.size(), kBoundMs);
                    accepted.close();
                    changed_.notify_all();
                    continue;
                }
                if (closingAtOnce_) {
                    accepted.close();
                    changed_.notify_all();
                    continue;
                }
                pipe_ = std::move(accepted);
                changed_.notify_all();
                continue;
            }
            if (!reading_) {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            platform::MessagePipe::Result result;
            {
                // Reads poll without waiting under the lock; the pause between polls is a wait
                // on the stop flag's condition, bounded.
                std::lock_guard lock(mutex_);
                result = pipe_.read(buffer.data(), buffer.size(), 0);
                if (result.error != 0 && result.error != platform::kErrorWaitTimeout)
                    pipe_.close();
            }
            if (result.error == platform::kErrorWaitTimeout) {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(2));
                continue;
            }
            if (result.error != 0)
                continue;
            XJ::AssetPipe::ClientRequest request;
            if (!XJ::AssetPipe::readClientRequest(buffer.data(), result.bytes, request))
                continue;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                changed_.notify_all();
            }
            if (answering_)
                answer(request);
        }
    }

    std::string path_;
    bool created_ = false;
    std::atomic<bool> answering_;
    std::atomic<bool> closingAtOnce_{false};
    std::atomic<bool> reading_{true};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    platform::MessagePipeListener listener_;
    platform::MessagePipe pipe_;
    std::vector<XJ::AssetPipe::ClientRequest> requests_;
    std::string resultPath_;
    int connections_ = 0;
    bool scripted_ = false;
    int scriptLeft_ = 0;
    std::vector<std::uint8_t> scriptMessage_;
    std::thread thread_;
};
