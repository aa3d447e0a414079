#include "cstdrq/critical_error_handler.hpp"

#include "cstdrq/critical_msg_box.hpp"
#include "platform/ends_at_exit.hpp"

#include <cstring>
#include <mutex>
#include <exception>

namespace {
// The default handler is constant-initialised, so it is in place before any dynamic initialiser
// can ask, and it is never destroyed: its destructor would clear the current handler at the
// start of exit, before the fini jobs and the exit work of the statics made earlier. The core's
// exit work clears the pointer instead, after the fini jobs have run.
RQ_NEVER_DESTROYED(constinit platform::NeverDestroyed<DefaultCriticalErrorHandler> g_defaultCriticalErrorHandler);
// The current handler, reached by the crash reporter only through a borrow. Neither is ever
// destroyed: a handler is installed or taken out at any point of the exit.
constinit BorrowedInstance<CriticalErrorHandler> g_currentCriticalErrorHandler{&g_defaultCriticalErrorHandler.value};
// Orders the installs and ends of handlers (never taken by the crash reporter).
constinit std::mutex g_installMutex;

char g_rethrowText[CriticalErrorHandler::RETHROW_TEXT_SIZE];
} // namespace

CriticalErrorHandler::~CriticalErrorHandler() = default;

const void* CriticalErrorHandler::get() noexcept { return g_currentCriticalErrorHandler.borrow().get(); }

CriticalErrorHandler::Borrow CriticalErrorHandler::borrow() noexcept { return g_currentCriticalErrorHandler.borrow(); }

CriticalErrorHandler::Borrow CriticalErrorHandler::borrowForTheReport(const fatal_road::Taken& /*road*/) noexcept {
    return g_currentCriticalErrorHandler.borrowOfThisProcess();
}

bool CriticalErrorHandler::endAskedInsideTheReport(const CriticalErrorHandler* handler) noexcept {
    return g_currentCriticalErrorHandler.endAskedOnTheReportsThread(handler);
}

// The install lock is let go while an end waits for the borrows of the handler it takes out: a
// borrower may end a handler of its own meanwhile.
CriticalErrorHandler* CriticalErrorHandler::install(CriticalErrorHandler* handler) {
    return g_currentCriticalErrorHandler.replace(g_installMutex, handler);
}

void CriticalErrorHandler::installDefault() { install(&g_defaultCriticalErrorHandler.value); }

void CriticalErrorHandler::endInstalled(CriticalErrorHandler* handler) {
    g_currentCriticalErrorHandler.withdrawIfCurrent(g_installMutex, handler);
}

void CriticalErrorHandler::rethrowWithText(const char* text) {
    const std::size_t length = text != nullptr ? strnlen(text, sizeof(g_rethrowText) - 1) : 0;
    if (length != 0)
        std::memcpy(g_rethrowText, text, length);
    g_rethrowText[length] = '\0';
    throw;
}

const char* CriticalErrorHandler::rethrowText() noexcept { return g_rethrowText; }

void DefaultCriticalErrorHandler::prepare() {
    m_answers = CriticalMsgBox::takeAnswers();
    m_prepared = true;
}

int32_t DefaultCriticalErrorHandler::handle(const char* reportText) {
    if (!m_prepared)
        prepare();
    m_prepared = false;
    return CriticalMsgBox::runOnAnswers(reportText, m_answers) ? BREAK_INTO_DEBUGGER : END_PROCESS;
}

void DefaultCriticalErrorHandler::onAction(bool /*endingProcess*/) {}
