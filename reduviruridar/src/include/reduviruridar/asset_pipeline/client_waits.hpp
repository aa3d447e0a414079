// The one road of every wait of an asset client: a wait on something the client owns (an answer
// of its server, its command and process mutexes, its own lock calls, its connection, a busy
// server, the setup program and the server it started, room in its pipe, its pipe thread's turn
// and pause) is
// bounded, counted while it lasts, and cut short once the client shuts down; and every call of
// another thread that may wait holds a pass for as long as it uses the client. Shut-down first
// closes: no pass or wait is given any more, and each wait in progress ends within one slice; then
// it waits until no pass is held and no wait is in progress, so that the client is never freed
// under a thread that is still inside it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace XJ {

class ClientWaits {
public:
    // What is waited for; the tests ask how many threads wait for each.
    enum class Kind : std::uint8_t {
        Answer,       // the server's answer to a blocking request or command
        CommandMutex, // the server's command mutex, held by another client's command
        LockCalls,    // this client's lock() or unlock() of another thread
        Ready,        // a connection, before READY is sent
        ProcessMutex, // the server's process mutex, held while another client starts the server
        PipeBusy,     // a server that takes no connection now, to take one
        SetupProgram, // the setup program run before the server is started
        ServerStart,  // a started server to open its pipe
        Write,        // room in the pipe for one message
        Turn,         // the pipe thread's wait for the pipe, a queued request or shut-down
        Pause,        // the pipe thread's pause between connection attempts
    };
    static constexpr std::size_t kKinds = 11;

    enum class End : std::uint8_t { Came, TimedOut, ShutDown };

    // The longest single wait between two looks at shut-down.
    static constexpr std::uint32_t kSliceMs = 100;

    // Held by a call for as long as it uses the client; refused (false) once shut-down has begun.
    class Pass {
    public:
        explicit Pass(ClientWaits& waits) : waits_(waits), admitted_(waits.enter(nullptr)) {}
        ~Pass() {
            if (admitted_)
                waits_.leave(nullptr);
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        ClientWaits& waits_;
        const bool admitted_;
    };

    ClientWaits() = default;
    ClientWaits(const ClientWaits&) = delete;
    ClientWaits& operator=(const ClientWaits&) = delete;

    // Waits at most `boundMs` (one deadline) for what `attempt` looks for. `attempt(ms)` waits at
    // most `ms` and returns true once it came; it is called with slices of at most `sliceMs` (a
    // wait that shut-down wakes by itself may take its whole bound in one slice), and may return
    // sooner. Came, TimedOut, or ShutDown when shut-down began before or during the wait.
    template <typename Attempt>
    End wait(Kind kind, std::uint32_t boundMs, Attempt&& attempt, std::uint32_t sliceMs = kSliceMs) {
        if (!enter(&kind))
            return End::ShutDown;
        // Left however the wait ends, a throwing attempt included: a wait still counted would
        // hold shut-down for ever.
        const Entered entered(*this, kind);
        return waitEntered(boundMs, attempt, sliceMs);
    }

    bool closing() const { return closing_.load(); }
    // No pass or wait is given from now on; waits in progress end at their next look.
    void close();
    // Returns once no pass is held and no wait is in progress (after close()).
    void awaitNoneInside();

    // How many threads wait for `kind` now; and a bounded wait until at least `count` do.
    std::int32_t waiting(Kind kind) const;
    bool awaitWaiting(Kind kind, std::int32_t count, std::uint32_t timeoutMs) const;

private:
    using Clock = std::chrono::steady_clock;

    // One wait of `kind` counted by enter(), left when it goes.
    class Entered {
    public:
        Entered(ClientWaits& waits, Kind kind) : waits_(waits), kind_(kind) {}
        ~Entered() { waits_.leave(&kind_); }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        ClientWaits& waits_;
        const Kind kind_;
    };

    template <typename Attempt>
    End waitEntered(std::uint32_t boundMs, Attempt& attempt, std::uint32_t sliceMs) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (attempt(
                    static_cast<std::uint32_t>(std::clamp<long long>(left, 0, std::max<std::uint32_t>(sliceMs, 1)))))
                return End::Came;
            if (closing())
                return End::ShutDown;
            if (left <= 0 || Clock::now() >= deadline)
                return End::TimedOut;
        }
    }

    // Counts one pass (kind null) or one wait of `kind`; false once closing.
    bool enter(const Kind* kind);
    void leave(const Kind* kind);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::atomic<bool> closing_{false};
    std::int32_t inside_ = 0; // passes held and waits in progress
    std::array<std::int32_t, kKinds> waiting_{};
};

} // namespace XJ
