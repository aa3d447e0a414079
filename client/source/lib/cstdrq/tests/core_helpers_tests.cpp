#include <gtest/gtest.h>

#include <cstdint>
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZQ::qualifiedFunctionName(c.signature), c.name) << c.signature;
}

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
        EXPECT_EXIT(
            {
                logToStandardError();
                c.cast();
            },
            testing::ExitedWithCode(255), "^CRITICAL \\[ZQ::range_check_cast\\] " + literalPattern(c.text) + "\n$");
    }
}

TEST(CriticalSectionMutex, ReentryIsReportedAndTheLockGoesOn) {
    ZQ::CriticalSectionMutex mutex;
    platform::clearDebuggerOutput();
    testing::internal::CaptureStderr();
    mutex.lock();
    mutex.lock();
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.rfind("ASSERTION FAILED: m_acquired == false && \"Reentering by the same thread\"\n", 0), 0u)
        << reported;
    EXPECT_NE(reported.find("critical_section_mutex.cpp : "), std::string::npos) << reported;
    EXPECT_EQ(platform::debuggerOutput(), reported);
    mutex.unlock();
    mutex.unlock();

    // Fully released: another thread can take it.
    bool locked = false;
    std::thread([&] {
        ZQ::CriticalSectionMutex::ScopedLock lock(mutex);
        locked = true;
    }).join();
    EXPECT_TRUE(locked);
}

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
