/*
 * Exercises three helpers: one that turns a compiler signature into a qualified name, an integer
 * cast that ends the process on a value it does not accept, and a mutex that reports reentry by
 * its holder yet lets it continue. The name tests go from hand-written signatures, through a
 * bounded buffer, to texts the compiler supplies. The cast's failures run in death-test children,
 * judged by exit code and standard error. The mutex tests compare captured standard error with the
 * debugger output, then use real threads to check release and exclusion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/function_name.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/debugger.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::logToStandardError;

// Spaces and parentheses alone can't mark where a name starts or ends. The space in
// "std::pair<int, int> >" belongs to the return type, the one in "operator bool" to the name, and
// in "int (* fp(int))(int)" the name sits inside the declarator's parentheses. A bare name or an
// empty text comes back unchanged, and "my_operator" must not be taken for the operator keyword.
TEST(FunctionName, SignaturesBecomeQualifiedNames) {
    const struct {
        const char* signature;
        const char* name;
    } cases[] = {
        {"void Outer::run()", "Outer::run"},
        {"static bool InitSingleton<T>::init() [with T = Manager]", "InitSingleton<T>::init"},
        {"ConstSmartPointer<T>::ConstSmartPointer(const T*, bool) [with T = Foo]",
         "ConstSmartPointer<T>::ConstSmartPointer"},
        {"std::vector<std::pair<int, int> > ns::Loader::items(int) const", "ns::Loader::items"},
        {"bool ns::Key::operator()(int) const", "ns::Key::operator()"},
        {"int main()", "main"},
        {"Outer::run", "Outer::run"},
        {"", ""},
        // Operators keep their whole name and lose the return type.
        {"N::Foo::operator bool() const", "N::Foo::operator bool"},
        {"B<T>::operator bool() const [with T = int]", "B<T>::operator bool"},
        {"bool N::Foo::operator>(const N::Foo&) const", "N::Foo::operator>"},
        {"bool N::Foo::operator>>(int) const", "N::Foo::operator>>"},
        {"auto N::Foo::operator<=>(const N::Foo&) const", "N::Foo::operator<=>"},
        {"N::Foo* N::Foo::operator->()", "N::Foo::operator->"},
        {"int N::Foo::operator[](int)", "N::Foo::operator[]"},
        {"N::Foo::operator int*()", "N::Foo::operator int*"},
        {"B<T>::operator std::map<int, int>() const [with T = int]", "B<T>::operator std::map<int, int>"},
        {"static void* N::Foo::operator new(size_t)", "N::Foo::operator new"},
        {"void* operator new [](size_t)", "operator new []"},
        {"long int operator\"\"_k(long long unsigned int)", "operator\"\"_k"},
        // Lambdas are named after the function that holds them, without parameter lists.
        {"main()::<lambda()>", "main::<lambda>"},
        {"main()::<lambda()>::<lambda()>", "main::<lambda>::<lambda>"},
        {"{anonymous}::A::f() const::<lambda()>", "{anonymous}::A::f::<lambda>"},
        {"B<int>::B()::<lambda()> mutable", "B<int>::B::<lambda>"},
        {"N::Foo::run()::<lambda(T)> [with T = int]", "N::Foo::run::<lambda>"},
        {"B<int>::m<char>(std::function<void(int)>)::<lambda(auto:3)> [with auto:3 = int]",
         "B<int>::m<char>::<lambda>"},
        // Local classes, function-pointer returns, template notes after parameters.
        {"void loc()::L::g()", "loc::L::g"},
        {"int (* fp(int))(int)", "fp"},
        {"static std::map<T, U> B<T>::m(std::function<void(int)>) [with U = char; T = int]", "B<T>::m"},
        {"void {anonymous}::helper(int)", "{anonymous}::helper"},
        {"void my_operator(int)", "my_operator"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZQ::qualifiedFunctionName(c.signature), c.name) << c.signature;
}

// The room counts the terminator: with 5, four characters of "Outer::run" and the null are
// written, and the return value is the 4 written, not the full length of 10. The '#' fill shows
// that out[5], just past the room, stays untouched. With no room, a null buffer is accepted and
// the result is 0.
TEST(FunctionName, CutToTheRoomGivenAndTerminated) {
    char out[8];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(ZQ::qualifiedFunctionName("void Outer::run()", out, 5), 4u);
    EXPECT_STREQ(out, "Oute");
    EXPECT_EQ(out[5], '#');
    EXPECT_EQ(ZQ::qualifiedFunctionName("void Outer::run()", nullptr, 0), 0u);
}

namespace {
// Each member expands __PRETTY_FUNCTION__ in its own body, since the text describes the function
// that encloses it. The reference member lets the const operators hand their result to the
// caller's string.
struct Probe {
    std::string& seen;
    explicit operator bool() const {
        seen = ZQ::qualifiedFunctionName(__PRETTY_FUNCTION__);
        return true;
    }
    bool operator>(const Probe&) const {
        seen = ZQ::qualifiedFunctionName(__PRETTY_FUNCTION__);
        return true;
    }
    std::string lambdaName() const {
        // The expansion has to stay inside the lambda's body; outside it, the text would describe
        // lambdaName itself.
        return [] { return ZQ::qualifiedFunctionName(__PRETTY_FUNCTION__); }();
    }
};
} // namespace

// The compiler's own texts, not only hand-written ones.
TEST(FunctionName, CompilerSignaturesOfOperatorsAndLambdas) {
    std::string seen;
    const Probe probe{seen};
    ASSERT_TRUE(static_cast<bool>(probe));
    EXPECT_EQ(seen, "{anonymous}::Probe::operator bool");
    ASSERT_TRUE(probe > probe);
    EXPECT_EQ(seen, "{anonymous}::Probe::operator>");
    EXPECT_EQ(probe.lambdaName(), "{anonymous}::Probe::lambdaName::<lambda>");
    // Being constexpr, this forces the whole extraction to run during compilation, so a step that
    // can't be evaluated there breaks the build instead of failing the test.
    constexpr auto atCompileTime = ZQ::makeFunctionNameText("bool N::Foo::operator>(const N::Foo&) const");
    EXPECT_STREQ(atCompileTime.text, "N::Foo::operator>");
}

// The limits themselves are accepted: 255 for uint8_t, 65535 for uint16_t and INT32_MAX for
// int32_t. Zero passes too, as the lower bound is inclusive.
TEST(RangeCheckCast, ValuesThatFitAreConverted) {
    EXPECT_EQ(ZQ::range_check_cast<uint8_t>(int32_t{255}), 255);
    EXPECT_EQ(ZQ::range_check_cast<uint16_t>(int32_t{65535}), 65535);
    EXPECT_EQ(ZQ::range_check_cast<uint16_t>(uint32_t{0}), 0);
    EXPECT_EQ(ZQ::range_check_cast<int32_t>(int32_t{0}), 0);
    EXPECT_EQ(ZQ::range_check_cast<int32_t>(int64_t{INT32_MAX}), INT32_MAX);
    EXPECT_EQ(ZQ::range_check_cast<int32_t>(uint64_t{0x7FFFFFFF}), 0x7FFFFFFF);
    EXPECT_EQ(ZQ::range_check_cast<uint32_t>(uint64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
    EXPECT_EQ(ZQ::range_check_cast<uint64_t>(int32_t{5}), 5u);
    EXPECT_EQ(ZQ::range_check_cast<int64_t>(uint32_t{0xFFFFFFFF}), 0xFFFFFFFF);
}

// The lower bound is zero for signed targets as well, so -1 is refused even from int32_t to
// int32_t, where it would fit. The upper cases lie one past the limit: 256 against 255, and
// 0x80000000 against 0x7FFFFFFF.
TEST(RangeCheckCastDeathTest, ValuesOutsideTheTargetAreFatal) {
    const struct {
        const char* name;
        std::function<void()> cast;
        const char* text;
    } cases[] = {
        {"negative into unsigned", [] { ZQ::range_check_cast<uint32_t>(int32_t{-1}); },
         "ASSERTION FAILED: 0 <= source"},
        {"negative signed", [] { ZQ::range_check_cast<int32_t>(int32_t{-1}); }, "ASSERTION FAILED: 0 <= source"},
        {"above u8", [] { ZQ::range_check_cast<uint8_t>(int32_t{256}); },
         "ASSERTION FAILED: source <= std::numeric_limits<Target>::max()"},
        {"above i32", [] { ZQ::range_check_cast<int32_t>(uint64_t{0x80000000}); },
         "ASSERTION FAILED: source <= std::numeric_limits<Target>::max()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading ^ ties the match to the start of the child's output, so nothing may be
        // logged before the CRITICAL line. The pattern stops after "Application " and leaves the
        // rest of that line unchecked.
        EXPECT_EXIT(
            {
                logToStandardError();
                c.cast();
            },
            testing::ExitedWithCode(255),
            "^CRITICAL \\[ZQ::range_check_cast\\] " + literalPattern(c.text) + "\nCritical Error\nApplication ");
    }
}

TEST(CriticalSectionMutex, ReentryIsReportedAndTheLockGoesOn) {
    ZQ::CriticalSectionMutex mutex;
    // Clearing first matters because the debugger output is later compared for equality with what
    // was captured; text left from earlier would make them differ.
    platform::clearDebuggerOutput();
    testing::internal::CaptureStderr();
    mutex.lock();
    mutex.lock();
    const std::string reported = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(reported.rfind("ASSERTION FAILED: m_acquired == false && \"Reentering by the same thread\"\n", 0), 0u)
        << reported;
    EXPECT_NE(reported.find("critical_section_mutex.cpp : "), std::string::npos) << reported;
    EXPECT_EQ(platform::debuggerOutput(), reported);
    // Each of the two locks needs its own unlock before another thread can get in.
    mutex.unlock();
    mutex.unlock();

    // Fully released: another thread can take it.
    bool locked = false;
    // The join comes before the flag is read, so a plain bool is enough. If the mutex were still
    // held, the thread would wait in ScopedLock and the join would not return.
    std::thread([&] {
        ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
        locked = true;
    }).join();
    EXPECT_TRUE(locked);
}

// The counter is deliberately not atomic: two threads reading the same value would both store the
// same sum and lose an increment. Only with the lock held around each read and write do 4 threads
// of 20000 rounds reach exactly 80000.
TEST(CriticalSectionMutex, ExcludesOtherThreads) {
    ZQ::CriticalSectionMutex mutex;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
                counter = counter + 1;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
}
