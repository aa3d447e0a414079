// Test helper: a server that takes no connection now. It listens on a pipe and takes none of the
// connections made to it, which the test makes until the queue of those not yet taken is full:
// every further attempt is told that the server is busy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/last_error_codes.hpp"
#include "platform/local_pipe.hpp"

class BusyPipeServer {
public:
    explicit BusyPipeServer(const std::string& pipePath) {
        if (platform::MessagePipeListener::create(pipePath, listener) != 0)
            return;
        std::uint32_t error = 0;
        while (error == 0 && queued_.size() < 100) {
            queued_.emplace_back();
            error = platform::connectMessagePipe(pipePath, queued_.back());
        }
        busy_ = error == platform::kErrorPipeBusy;
    }

    // Whether a connection made now is told that the server is busy.
    bool busy() const { return busy_; }

    platform::MessagePipeListener listener;

private:
    std::vector<platform::MessagePipe> queued_;
    bool busy_ = false;
};
