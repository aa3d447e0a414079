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
// served and no hold is inside; so neither side is shut out by the other, however long a hold
// inside lasts. A thread that already holds the gate (either way) enters again without waiting, so
// a recorder that holds one context and records into a second finishes, and a walk's own hooks take
// their walk locks.
//
// A holder that has another thread record for it and waits for that thread (a fork-join helper)
// hands its hold over: the helper makes a `ForHolder` from the holder's hold, which enters at once,
// beside the holder, whatever writer waits (the holder is inside, so no writer is through), and
// counts the helper's thread inside the gate as the holder's is; the helper's recordings are then
// holds of a thread inside and enter too. A first hold made without the hand-over waits behind a
// waiting writer as any other. A hold made under the writer (a walk's hook) is not handed over:
// the walk holds the device-callback registry, which a helper's thread (not inside the walk) would
// wait for while the hook waits for the helper; the hand-over answers that refusal, and the helper's
// work does not run.
//
// A thread inside a reader's hold, a helper's included, is refused the writer side (it would wait
// for itself, or for the holder that waits for it): the callers answer such a refusal as theirs (a
// load or reload refused, a walk not run).
//
// The holds are the only way through, and they keep this thread's depth themselves: none can be
// moved or copied, so each ends on the thread that made it; a helper's ends before its holder's.
// A thread's holds may end in any order (holds kept on the heap): the thread stays counted inside
// the gate until the last of them ends, so no writer is through while any of them stands. A hold
// made under the writer and kept past the writer's end (a walk's hook that keeps a hold or a
// recording) is answered by that end: the thread leaves the writer's side and is counted inside
// as a reader in the same step, until the last of its holds ends. Such a hold took no walk lock
// (the writer was its exclusion); from the writer's end on it holds the gate as a reader, and
// a hand-over of it stays refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

namespace Tavi {

class RecordingGate {
public:
    class ForHolder;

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
        friend class ForHolder;
        friend class RecordingGate;
        // How the hold entered, which says how a helper's hold made from it enters.
        enum class Entry : uint8_t {
            // The thread's first hold: counts the thread inside the gate, which lets it go when the
            // thread's last hold ends, this one or one made inside it and kept longer.
            FIRST,
            // Inside another hold of this thread that counts it inside (a first hold or a helper's).
            NESTED,
            // On the writer's thread: not counted while the writer holds the gate (its end counts
            // the thread inside when the hold outlives it).
            UNDER_WRITER,
        };
        Entry entry_;
        std::thread::id thread_;
        // Helpers' holds made from this one and not ended yet.
        mutable std::atomic<size_t> helpers_{0};
    };

    // The answer of a hand-over (`helpFor`).
    enum class HandOver : uint8_t {
        // The work ran on this thread inside the holder's hold.
        HELPED,
        // The holder's hold was made under the writer: the work did not run.
        REFUSED_UNDER_WRITER,
    };

    // Runs `work` on this helper thread on behalf of `holder`, a hold of a thread that waits for
    // the helper: the helper enters without waiting and counts as inside as the holder is
    // (`Reader`'s note). The holder's hold must outlive the call (the holder waits for the helper).
    // Refused (logged, the work not run) for a hold made under the writer.
    template <class Work>
    [[nodiscard]] static HandOver helpFor(const Reader& holder, Work&& work) {
        switch (holder.entry_) {
        case Reader::Entry::FIRST:
        case Reader::Entry::NESTED: {
            const ForHolder forHolder(holder);
            std::forward<Work>(work)();
            return HandOver::HELPED;
        }
        case Reader::Entry::UNDER_WRITER:
            break;
        }
        refuseHandOverUnderWriter();
        return HandOver::REFUSED_UNDER_WRITER;
    }

    // A helper's hold made from a holder's hold counted inside the gate; made by `helpFor` only.
    class ForHolder {
    public:
        ~ForHolder();
        ForHolder(ForHolder&&) = delete;
        ForHolder& operator=(ForHolder&&) = delete;
        ForHolder(const ForHolder&) = delete;
        ForHolder& operator=(const ForHolder&) = delete;

    private:
        friend class RecordingGate;
        explicit ForHolder(const Reader& holder);
        // How the helper's thread entered.
        enum class Entry : uint8_t {
            // Counted inside the gate beside its holder.
            COUNTED,
            // Inside the gate already: only the depth.
            NESTED,
        };
        const Reader& holder_;
        Entry entry_;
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
        // The gate's hold, which a helper this holder waits for makes its `ForHolder` from.
        const Reader& gate() const { return gate_; }

    private:
        Reader gate_;
        Lock lock_;
    };

    // Whether this thread is inside a reader's hold and not the writer: a writer would be refused.
    static bool insideRecordingHold();
    // Whether this thread holds the gate as the writer.
    static bool heldAsWriter();

    // What waits at the gate now: for watching the order of turns, not for deciding one.
    struct Waiting {
        size_t readers = 0;
        size_t writers = 0;
    };
    static Waiting waiting();

private:
    // Logs the refusal of a hand-over of a hold made under the writer.
    static void refuseHandOverUnderWriter();
};

} // namespace Tavi
