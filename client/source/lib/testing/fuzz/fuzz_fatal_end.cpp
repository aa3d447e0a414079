// Linked into every fuzz harness (and its corpus replay): the libraries' fatal ends become an
// abort, which libFuzzer records as a crash with the input that caused it. Without this, a
// fatal assertion or critical message ends the process with an exit status that libFuzzer does
// not take for a crash, and the input is lost; a breakpoint trap ends it the same way.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cstdrq/critical_message.hpp"

namespace {

void abortOnCriticalMessage(const CriticalMessageLocation& location, const char* text) {
    std::fprintf(stderr, "meshfold fuzz: fatal end in %s (%s:%u): %s\n",
                 location.function != nullptr ? location.function : "?", location.file != nullptr ? location.file : "?",
                 location.line, text != nullptr ? text : "");
    std::fflush(stderr);
    std::abort();
}

extern "C" void abortOnTrap(int /*signal*/) { std::abort(); }

const bool g_installed = [] {
    CriticalErrorHelper::setCriticalMessageHandler(&abortOnCriticalMessage);
    std::signal(SIGTRAP, &abortOnTrap);
    return true;
}();

} // namespace
