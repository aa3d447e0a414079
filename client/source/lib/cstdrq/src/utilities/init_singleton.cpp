/*
 * Logs an ERROR when a singleton's start or end is refused; nothing here decides the refusal or
 * changes the singleton. Both entry points hand the class's type name and a fixed reason to one
 * helper, which turns the name into readable form and writes the line.
 */
#include "cstdrq/init_singleton.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "xj/logger.hpp"

namespace {
// The readable name of a class from its type information's name.
std::string readableTypeName(const char* typeName) {
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter; a name it cannot
    // read falls through to the raw text.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeName, nullptr, nullptr, &status),
                                                           std::free);
    if (status == 0 && demangled != nullptr)
        return demangled.get();
#endif
    return typeName;
}

// Writes an ERROR of the singleton class `typeName`: "<class>::<what>".
void logRefusal(const char* typeName, std::string_view what) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, "{}::{}\n", readableTypeName(typeName), what);
}
} // namespace

void detail::logEndRefusedUnderBorrow(const char* typeName) {
    logRefusal(typeName, "fini on a thread that holds a borrow of the instance, which its end waits for; refused");
}

void detail::logStartRefusedAfterEnd(const char* typeName) {
    logRefusal(typeName, "init after its end began; refused");
}
