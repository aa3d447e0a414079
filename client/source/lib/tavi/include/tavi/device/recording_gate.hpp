// Renderer: the recording gate. One process-wide gate stands between the recorders and the walks
// that change what recorders read. A recorder passes it as a reader before it takes a walk lock
// (a render command context's or the fullscreen quad's); a device walk over the registry and every
// change that holds all recordings (`RenderCommandContext::whileNoneRecords`) pass it as the
// writer, before they take the device-callback registry. So the lock order is always
// gate -> registry, and while the writer is through no recorder holds a walk lock: the writer and
// the hooks of its walk take none (`Held` takes nothing on the writer's thread).
//
// Turns are taken in order of arrival: a thread's first hold enters once no writer that came before
// it waits or is through, and a writer once every hold and writer that came before it has been
// served and no hold is inside; so neither side is shut out by the other. A thread that already
// holds the gate (either way) enters again without waiting, so a recorder that holds one context
// and records into a second finishes, and a walk's own hooks take their walk locks.
//
// A holder may wait for another thread's recording (a fork-join helper): that first hold would wait
// for a waiting writer, which waits for the holder. The gate cannot see who waits for whom, so it
// looks at what such a wait shows: while a writer waits behind holds of which none has ended for
// `kStalledHolds`, a waiting first hold enters, and so does every first hold until each hold that
// was inside then has ended; the writer is served after them. Holds that go on ending keep the
// order of arrival.
//
// A thread inside a reader's hold is refused the writer side (it would wait for itself): the
// callers answer such a refusal as theirs (a load or reload refused, a walk not run).
//
// The holds are the only way through, and they keep this thread's depth themselves: none can be
// moved or copied, so each ends on the thread that made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace Tavi {

class RecordingGate {
public:
    // How long the holds inside go on with none ending, while a writer waits, before waiting first
    // holds are let in beside them.
    static constexpr std::chrono::milliseconds kStalledHolds{20};

    // Passes the gate as a reader (waiting for the writers that came before it, unless this thread
    // is inside the gate already).
    class Reader {
    public:
        Reader();
        ~Reader();
        Reader(Reader&&) = delete;
        Reader& operator=(Reader&&) = delete;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        // Whether this hold counts as the thread's outermost reader (it lets the gate go at its end).
        bool outermost_ = false;
        // The outermost hold's place in the order of entries.
        uint64_t entry_ = 0;
        std::thread::id thread_;
    };

    // Passes the gate as the writer: waits for its turn and until no other thread is inside;
    // refused (nothing held) on a thread inside a reader's hold that is not also the writer.
    class Writer {
    public:
        Writer();
        ~Writer();
        Writer(Writer&&) = delete;
        Writer& operator=(Writer&&) = delete;
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        // Whether the gate is held (false: this thread is inside a recorder's hold).
        bool held() const { return held_; }

    private:
        bool held_ = false;
        bool outermost_ = false;
    };

    // A walk lock held after passing the gate as a reader: the only form in which a recorder holds
    // one. The gate is passed first and let go last. Asked on a thread that holds the gate as the
    // writer it takes no walk lock: no other thread is inside a hold then, and none enters until the
    // writer lets go, so the writer's hold is the exclusion (and a walk lock taken there would put
    // the registry and the walk locks in an order recorders take the other way round). Neither
    // movable nor copyable: it is made where it is kept (a function returns it as a temporary).
    template <class Lock>
    class Held {
    public:
        template <class Mutex>
        explicit Held(Mutex& mutex) : lock_(heldAsWriter() ? Lock() : Lock(mutex)) {}
        Held(Held&&) = delete;
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        // Lets the walk lock go (if one was taken) before the end of the hold; the gate stays passed
        // until then.
        void unlock() {
            if (lock_.owns_lock()) {
                lock_.unlock();
            }
        }

    private:
        Reader gate_;
        Lock lock_;
    };

    // Whether this thread is inside a reader's hold and not the writer: a writer would be refused.
    static bool insideRecordingHold();
    // Whether this thread holds the gate as the writer.
    static bool heldAsWriter();
};

} // namespace Tavi
