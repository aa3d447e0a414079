// Test helper: while it lives, failed XJ_ASSERT checks are recorded (and the code goes on)
// instead of ending the test process.
#pragma once

#include <string>
#include <vector>

#include "xj/hooks.hpp"

class AssertionRecorder {
public:
    AssertionRecorder() {
        expressions().clear();
        XJ::installHooks(XJ::Hooks{&record, nullptr, nullptr});
    }
    ~AssertionRecorder() { XJ::clearHooks(); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    const std::vector<std::string>& seen() const { return expressions(); }

private:
    static std::vector<std::string>& expressions() {
        static std::vector<std::string> s_expressions;
        return s_expressions;
    }
    static bool record(const char* expression, const char*, std::int32_t, const char*) {
        expressions().emplace_back(expression);
        return true;
    }
};
