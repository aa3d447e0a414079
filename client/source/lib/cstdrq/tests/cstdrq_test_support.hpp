// Helpers shared by the core library's tests, over the shared test helpers: the log read as
// "LEVEL|[category] text" lines, and fatal texts in death tests as "LEVEL [function] text".
#pragma once

#include <string>
#include <string_view>

#include "cstdrq/debug_filter.hpp"
#include "cstdrq/watcher.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

namespace cstdrq_test {
using meshfold::testing::literalPattern;
// The name the core's tests knew the same helper by.
inline std::string literalRegex(std::string_view text) { return literalPattern(text); }

// Collects every message of the APP logger as "LEVEL|[category] text" while it lives.
class LogCapture : public meshfold::testing::LogCapture {
public:
    LogCapture() : meshfold::testing::LogCapture(ZQ::LogLevel::TRACE, "%l|%*%v") {}
};

// The temporary directory that receives every crash report of the test program (crashes/ and
// allocations/ below it), and the call that points the report directories at it again after a
// test changed them.
const std::string& crashOutputsDirectory();
void pointCrashOutputsAtTheTemporaryDirectory();

// A fresh, empty root watcher while it lives. The debug helpers keep their watchers in the root, so
// they are taken down before the root goes and made again afterwards, on a new root when there
// was one: later tests of the program find the helpers' watchers where the helpers look for them.
class FreshRootWatcher {
public:
    FreshRootWatcher() : helpersWere_(DebugHelpers::resetForTesting()), rootWas_(Watchers::hasRootWatcher()) {
        Watchers::releaseRootWatcher();
    }
    ~FreshRootWatcher() {
        DebugHelpers::resetForTesting();
        Watchers::releaseRootWatcher();
        if (rootWas_) {
            Watchers::rootWatcher();
        }
        if (helpersWere_) {
            DebugHelpers::init();
        }
    }
    FreshRootWatcher(const FreshRootWatcher&) = delete;
    FreshRootWatcher& operator=(const FreshRootWatcher&) = delete;

private:
    bool helpersWere_;
    bool rootWas_;
};

// Sends the APP logger's output to standard error as "LEVEL [function] text", for death tests.
inline void logToStandardError() { meshfold::testing::logToStandardError("%l %*[%!] %v"); }
} // namespace cstdrq_test
