#include "platform/dialogs.hpp"

#include <deque>
#include <mutex>
#include <string>

#include "platform/standard_error.hpp"

namespace platform::dialogs {
namespace {
struct Answers {
    std::mutex mutex;
    std::deque<std::int32_t> queue;
};

// Never destroyed, so its first use registers nothing with the exit lists: that use may be a crash
// report's (the crash dialog takes its answers before the threads' stop), in a fork child whose
// parent's exit held the lists' lock at the fork, for good in the child.
Answers& answers() {
    static Answers& instance = *new Answers;
    return instance;
}
} // namespace

std::optional<std::int32_t> runModal(std::string_view title, std::string_view text) {
    std::string shown;
    shown.reserve(title.size() + text.size() + 2);
    shown.append(title).append("\n").append(text);
    if (shown.empty() || shown.back() != '\n')
        shown.push_back('\n');
    writeStandardError(shown);
    return takeAnswer();
}

std::optional<std::int32_t> takeAnswer() {
    Answers& a = answers();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.queue.empty())
        return std::nullopt;
    const std::int32_t answer = a.queue.front();
    a.queue.pop_front();
    return answer;
}

void queueAnswerForTesting(std::int32_t command) {
    Answers& a = answers();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.queue.push_back(command);
}

void clearAnswersForTesting() {
    Answers& a = answers();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.queue.clear();
}
} // namespace platform::dialogs
