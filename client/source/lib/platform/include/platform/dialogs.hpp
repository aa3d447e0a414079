// Platform layer: modal dialogs without a screen. No dialog can be shown here, so a dialog writes
// its title and text to standard error and takes its answer from a queue that tests fill (a
// command value, as a pressed button would give); with nothing queued there is no answer and the
// caller takes its documented default.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::dialogs {
// Writes "<title>\n<text>\n" to standard error and returns the next queued answer, if any.
std::optional<std::int32_t> runModal(std::string_view title, std::string_view text);

// Takes the next queued answer without writing anything (for a dialog shown again).
std::optional<std::int32_t> takeAnswer();

void queueAnswerForTesting(std::int32_t command);
void clearAnswersForTesting();
} // namespace platform::dialogs
