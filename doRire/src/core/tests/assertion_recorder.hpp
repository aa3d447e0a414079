// Installs an assertion handler that records failed checks and returns, for the lifetime of the
// object, so that tests can see which check failed without ending the process.
#pragma once

#include "xj/hooks.hpp"

#include <string>
#include <vector>

class AssertionRecorder {
public:
    AssertionRecorder() {
        s_expressions.clear();
        XJ::installHooks(XJ::Hooks{&record, nullptr, nullptr});
    }
    ~AssertionRecorder() { XJ::clearHooks(); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    const std::vector<std::string>& expressions() const { return s_expressions; }

private:
    static bool record(const char* expression, const char*, std::int32_t, const char*) {
        s_expressions.emplace_back(expression);
        return false;
    }
    static inline std::vector<std::string> s_expressions;
};
