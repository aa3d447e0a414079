#include "cstdrq/cstdrq.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "cstdrq/critical_message.hpp"
#include "cstdrq/debug_filter.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "platform/environment.hpp"
#include "xj/string_builder.hpp"

namespace {
// The unattended check's one value: open until enforced or checked, settled by the first check to
// one answer that every later call (the crash report's among them, on any thread) reads.
enum class UnattendedState : unsigned char { Open, Enforced, Attended, Unattended };
std::atomic<UnattendedState> g_unattended{UnattendedState::Open};

// The environment is read into a 256-character buffer: a longer value counts as not set.
constexpr std::size_t ENVIRONMENT_BUFFER_SIZE = 256;
constexpr std::size_t INVALID_PARAMETER_TEXT_SIZE = 256;
constexpr std::size_t INVALID_PARAMETER_REPORT_SIZE = 2048;
constexpr std::size_t LAST_ERROR_TEXT_SIZE = 2048;

// The UTF-8 form of `text` in `out` (zero-filled first); left empty when it needs more than the
// buffer holds.
void toNarrow(const char16_t* text, char (&out)[INVALID_PARAMETER_TEXT_SIZE]) {
    std::memset(out, 0, sizeof(out));
    if (text == nullptr)
        return;
    std::string narrow;
    if (zq_wtoutf8(std::u16string_view(text), narrow) && narrow.size() < sizeof(out))
        std::memcpy(out, narrow.data(), narrow.size());
}
} // namespace

CStdRq::CStdRq(const Made& made) : Singleton(made) {
    DebugHelpers::init();
    // The run-time library's invalid-parameter handler has no counterpart on this platform:
    // callers report invalid arguments through CStdrqInvalidParameterHandler themselves.
}

CStdRq::~CStdRq() { DebugHelpers::fini(); }

void CStdRq::enforceUnattended() {
    UnattendedState state = g_unattended.load();
    for (;;) {
        switch (state) {
        case UnattendedState::Open:
            // A failed exchange reads the state anew into `state`, and the switch decides again.
            if (g_unattended.compare_exchange_strong(state, UnattendedState::Enforced))
                return;
            break;
        case UnattendedState::Enforced:
            return;
        case UnattendedState::Attended:
        case UnattendedState::Unattended:
            reportCriticalMessage(CriticalMessageLocation{"checkedUnattended == false", "CStdRq::enforceUnattended",
                                                          "lib/cstdrq/cstdrq", 69},
                                  "ASSERTION FAILED: %s\n", "checkedUnattended == false");
            return;
        }
    }
}

bool CStdRq::checkUnattended() {
    UnattendedState state = g_unattended.load();
    for (;;) {
        UnattendedState answer = UnattendedState::Attended;
        switch (state) {
        case UnattendedState::Attended:
            return false;
        case UnattendedState::Unattended:
            return true;
        case UnattendedState::Enforced:
            answer = UnattendedState::Unattended;
            break;
        case UnattendedState::Open: {
            const std::optional<std::string> value = platform::getEnvironmentVariable("ZQ_UNATTENDED_MACHINE");
            if (value && value->size() < ENVIRONMENT_BUFFER_SIZE && value->find("TRUE") != std::string::npos)
                answer = UnattendedState::Unattended;
            break;
        }
        }
        // On an unattended machine the system's error boxes and the run-time library's report boxes
        // are switched off; this platform shows neither, so there is nothing to switch. The crash
        // reporter asks this check itself. The first call to settle the answer wins; one that
        // finds the state changed (settled, or enforced) decides again from what it finds.
        if (g_unattended.compare_exchange_strong(state, answer))
            return answer == UnattendedState::Unattended;
    }
}

void CStdrqInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                   unsigned int line, uintptr_t /*reserved*/) {
    char expressionText[INVALID_PARAMETER_TEXT_SIZE];
    char functionText[INVALID_PARAMETER_TEXT_SIZE];
    char fileText[INVALID_PARAMETER_TEXT_SIZE];
    toNarrow(expression, expressionText);
    toNarrow(function, functionText);
    toNarrow(file, fileText);

    char report[INVALID_PARAMETER_REPORT_SIZE];
    XJ::StringBuilder builder(report);
    builder.append("============INVALID PARAMETER===========================\n");
    builder.appendf("Invalid parameter detected in call to %s%s\n", functionText, expressionText);
    builder.appendf(" File %s, Line: %d\n", fileText, static_cast<int>(line));
    char lastError[LAST_ERROR_TEXT_SIZE];
    if (ZQUtil::getLastErrorMessage(lastError, sizeof(lastError)))
        builder.append(lastError);

    reportCriticalMessageText(
        CriticalMessageLocation{"CRITICAL_MSG", "CStdrqInvalidParameterHandler", "lib/cstdrq/cstdrq", 44}, report);
}
