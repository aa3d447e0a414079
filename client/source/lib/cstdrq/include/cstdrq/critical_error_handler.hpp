// The pluggable decision at the end of a crash report: what happens after the report text is
// made (break into the debugger or end the process). The default shows the crash dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cstdrq/borrowed_instance.hpp"
#include "cstdrq/critical_msg_box.hpp"

namespace fatal_road {
class Taken;
}

class CriticalErrorHandler {
public:
    // Results of handle.
    static constexpr int32_t BREAK_INTO_DEBUGGER = 0;
    static constexpr int32_t END_PROCESS = 1;

    static constexpr std::size_t RETHROW_TEXT_SIZE = 65536;

    // A handler of kind H as it is installed. Its end runs before H's own part ends: when it is the
    // current handler it is taken out, and a crash report that borrowed it is waited for (that report
    // ends the process), so a report never calls a handler whose end has begun.
    template <typename H>
    class Installed final : public H {
    public:
        using H::H;
        ~Installed() override { CriticalErrorHandler::endInstalled(this); }
    };

    // The current handler, held for as long as the borrow lives: counted on atomics, no lock.
    using Borrow = BorrowedInstance<CriticalErrorHandler>::Borrow;

    constexpr CriticalErrorHandler() noexcept = default;
    virtual ~CriticalErrorHandler();

    // Called by the crash reporter before it stops the other threads, while the heap and every lock
    // may still be taken: makes whatever `handle` and `onAction` use. Does nothing by default.
    virtual void prepare() {}
    // Decides on the crash report text: 0 break into the debugger, 1 (or anything else) end.
    // The crash reporter calls it, and then `onAction`, after it stopped the other threads, any of
    // which may hold a lock for good (the heap's, a stream's, the time zone's): they use only what
    // `prepare` made and write with system calls only. Each runs under the report's bound for a
    // step after the stop: one that has not returned within it (it waits for such a lock: a throw
    // or an allocation needs the heap's) is cut, and the process ends with the report's code.
    virtual int32_t handle(const char* reportText) = 0;
    // Told just before the decision is acted on: false before breaking, true before ending.
    virtual void onAction(bool endingProcess) = 0;

    // Which handler is current (null for none), as an identity to compare with: it gives nothing
    // to call, since the handler may end as soon as it is read; a caller borrows it.
    static const void* get() noexcept;
    // A borrow of the current handler (of none when none is installed).
    static Borrow borrow() noexcept;
    // The crash report's borrow of the current handler, held until the report ends the process:
    // a borrow of the process that took the road, so an end of the handler in that process waits
    // for the report, and one in a fork child of it (whose copy of the reporting thread's borrow no
    // thread holds) does not.
    static Borrow borrowForTheReport(const fatal_road::Taken& road) noexcept;
    // Whether an end of `handler` (a `set` or its `Installed` end) was asked for on the thread of
    // the crash report that holds it: that end did nothing (the report would wait for itself), and
    // the report leaves the handler out.
    static bool endAskedInsideTheReport(const CriticalErrorHandler* handler) noexcept;
    // Installs `handler` (or none) and returns the one it replaces, once no report holds that one.
    // On the thread of a crash report that holds the current one, nothing changes: it returns null
    // and the report leaves the current one out (see `endAskedInsideTheReport`).
    template <typename H>
    static CriticalErrorHandler* set(Installed<H>* handler) {
        return install(handler);
    }
    static CriticalErrorHandler* set(std::nullptr_t) { return install(nullptr); }
    // Installs the default handler again (it is never destroyed).
    static void installDefault();

    // Keeps `text` (cut to the 65,536-byte buffer) and rethrows the exception being handled.
    [[noreturn]] static void rethrowWithText(const char* text);
    // The text kept by the last rethrowWithText.
    static const char* rethrowText() noexcept;

    CriticalErrorHandler(const CriticalErrorHandler&) = delete;
    CriticalErrorHandler& operator=(const CriticalErrorHandler&) = delete;

private:
    static CriticalErrorHandler* install(CriticalErrorHandler* handler);
    // Takes `handler` out when it is current and waits for the reports that borrowed it.
    static void endInstalled(CriticalErrorHandler* handler);
};

class DefaultCriticalErrorHandler : public CriticalErrorHandler {
public:
    constexpr DefaultCriticalErrorHandler() noexcept = default;

    // Takes the crash dialog's answers, so that showing it takes no lock and allocates nothing.
    void prepare() override;
    // Shows the crash dialog with the report on its answers (those `prepare` took, else the ones
    // queued now); 0 when the user chose the debugger, else 1.
    int32_t handle(const char* reportText) override;
    void onAction(bool endingProcess) override;

private:
    CriticalMsgBox::Answers m_answers;
    bool m_prepared = false;
};
