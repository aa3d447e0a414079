/*
 * Checks the system report text, the hiding of secrets in command lines, and the operating system
 * and memory figures of `VersionInfo`. The report tests pass hand-made facts to the builder, so
 * their expected strings are exact; the test of the ready-made report checks only its shape. The
 * `VersionInfo` tests replace the platform's answers through process-wide overrides, which must be
 * set before the getter that is to see them. The fixture clears these overrides after each of its
 * tests.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cstdrq/string_utils.hpp"
#include "cstdrq/system_info.hpp"
#include "platform/system_facts.hpp"

namespace {
using platform::system::MemoryStatus;
using platform::system::OsVersion;
using platform::system::ProcessMemory;

ZQ::SystemFacts sampleFacts() {
    ZQ::SystemFacts facts;
    facts.computerName = "BUILD-07";
    // Stored without braces; the report adds them, giving `HWID = {5c1e-77}`.
    facts.hardwareId = u"5c1e-77";
    facts.commandLine = "meshfold --verbose a.primitives out";
    // The last value is printed in hexadecimal without a prefix: these four give `16 PROCESSOR(S)
    // = 9 - 6 9701`.
    facts.processors = platform::system::ProcessorInfo{16, 9, 6, 0x9701};
    facts.displayDevices = {{u"\\\\.\\DISPLAY1", u"Simulated Adapter", u"PCI\\VEN_1"},
                            {u"\\\\.\\DISPLAY2", u"Second", u"PCI\\VEN_2"}};
    return facts;
}

// The '#' fill exposes a missing terminator: the result is read up to the first NUL, so leftover
// '#' characters would show up in the comparison.
std::string systemInfoText(const ZQ::SystemFacts& facts, std::size_t size = kSystemInfoTextSize) {
    std::string buffer(size, '#');
    ZQ::buildSystemInfoText(facts, buffer.data(), size);
    return buffer.c_str();
}

class VersionInfoTest : public ::testing::Test {
protected:
    // The overrides outlive a test body, so they are dropped here, which also happens when an
    // expectation failed.
    void TearDown() override { platform::system::resetSystemFactsForTesting(); }
};

TEST(SystemInfoText, LinesInTheirOrder) {
    EXPECT_EQ(systemInfoText(sampleFacts()), "COMPUTERNAME = BUILD-07\n"
                                             "HWID = {5c1e-77}\n"
                                             "APPLICATION = meshfold --verbose a.primitives out\n"
                                             "16 PROCESSOR(S) = 9 - 6 9701\n"
                                             "DISPLAYDEVICE 0 = \\\\.\\DISPLAY1, Simulated Adapter, PCI\\VEN_1\n"
                                             "DISPLAYDEVICE 1 = \\\\.\\DISPLAY2, Second, PCI\\VEN_2\n");

    ZQ::SystemFacts bare = sampleFacts();
    bare.hardwareId.reset();
    bare.displayDevices.clear();
    EXPECT_EQ(systemInfoText(bare), "COMPUTERNAME = BUILD-07\n"
                                    "APPLICATION = meshfold --verbose a.primitives out\n"
                                    "16 PROCESSOR(S) = 9 - 6 9701\n")
        << "without a hardware id the next line follows directly";

    // Of 17 bytes one goes to the terminator, leaving 16 characters: the 15 of "COMPUTERNAME = "
    // and the first letter of the name.
    EXPECT_EQ(systemInfoText(sampleFacts(), 17), "COMPUTERNAME = B") << "cut to the buffer";
}

TEST(SystemInfoText, SecretsOfTheCommandLineAreHidden) {
    // A value is hidden after '=', ':' or a space, whatever the case of the option name.
    // `--keyboard` stays although it starts with "key", `password=c` stays because it has no
    // leading dash or slash, and a final `--credentials` has no value to hide. Repeated spaces
    // must survive.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"tool --password=hunter2 a b", "tool --password=*** a b"},
        {"tool -token abc def", "tool -token *** def"},
        {"tool /ApiKey:x --API_KEY=y", "tool /ApiKey:*** --API_KEY=***"},
        {"tool --db-secret=s --key k --keyboard=us", "tool --db-secret=*** --key *** --keyboard=us"},
        {"tool  --verbose  a=b password=c", "tool  --verbose  a=b password=c"},
        {"tool --credentials", "tool --credentials"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZQ::redactCommandLine(c.in), c.out) << c.in;
}

TEST(SystemInfoText, GatheredBeforeMainWithADisplayCopy) {
    const std::string text = getSystemInfoText();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("COMPUTERNAME = ", 0), 0u) << text;
    EXPECT_NE(text.find("\nAPPLICATION = "), std::string::npos);
    EXPECT_EQ(text.find("HWID"), std::string::npos) << "the stand-in registry holds no hardware id";
    const std::u16string wide = getSystemInfoTextW();
    EXPECT_EQ(wide.substr(0, 15), u"COMPUTERNAME = ");
    // The wide copy ends its lines with "\r\n", where the narrow text has a bare "\n".
    EXPECT_NE(wide.find(u"\r\nAPPLICATION = "), std::u16string::npos);
}

TEST_F(VersionInfoTest, DetectTakesTheFirstVersionRowThatHolds) {
    // The third number of `OsVersion` is the service pack. Version 5.0 lies below the lowest row,
    // so detection leaves name and numbers empty, just as when the system gives no version at all.
    const struct {
        std::optional<OsVersion> system;
        const char* name;
        uint32_t major;
        uint32_t minor;
        const char* servicePack;
    } cases[] = {
        {OsVersion{10, 0, 0}, "Windows 10 or later", 10, 0, ""},
        {OsVersion{6, 3, 0}, "Windows 8.1", 6, 3, ""},
        {OsVersion{6, 1, 1}, "Windows 7", 6, 1, "SP1"},
        {OsVersion{6, 0, 2}, "Windows Vista", 6, 0, "SP2"},
        {OsVersion{5, 1, 3}, "Windows XP", 5, 1, "SP3"},
        {OsVersion{5, 0, 4}, "", 0, 0, ""},
        {std::nullopt, "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        platform::system::setOsVersionForTesting(c.system);
        // A new object for each row keeps an earlier result from filling in for the rows that
        // detect nothing.
        VersionInfo info;
        info.detect();
        EXPECT_EQ(info.osName(), c.name);
        EXPECT_EQ(info.osMajorVersion(), c.major);
        EXPECT_EQ(info.osMinorVersion(), c.minor);
        EXPECT_EQ(info.servicePackText(), c.servicePack);
    }
}

// These lookups need no detection, hence no fixture. They also know versions that detection does
// not report, such as 5.0. Unknown minors of 5 and 6 get a family name, while for 10 the minor is
// ignored.
TEST(VersionInfoNames, OperatingSystemsAndArchitectures) {
    EXPECT_STREQ(VersionInfo::osNameFor(5, 0), "Windows 2000");
    EXPECT_STREQ(VersionInfo::osNameFor(5, 2), "Windows Server 2003");
    EXPECT_STREQ(VersionInfo::osNameFor(5, 3), "Unknown NT5+ version");
    EXPECT_STREQ(VersionInfo::osNameFor(6, 2), "Windows 8");
    EXPECT_STREQ(VersionInfo::osNameFor(6, 4), "Unknown NT6+ version");
    EXPECT_STREQ(VersionInfo::osNameFor(10, 7), "Windows 10 or later");
    EXPECT_STREQ(VersionInfo::osNameFor(11, 0), "Windows Unknown");
    EXPECT_STREQ(VersionInfo::architectureName(0), "x86");
    EXPECT_STREQ(VersionInfo::architectureName(5), "ARM");
    EXPECT_STREQ(VersionInfo::architectureName(6), "IA64");
    EXPECT_STREQ(VersionInfo::architectureName(9), "x86_64");
    EXPECT_STREQ(VersionInfo::architectureName(12), "<Unknown>");
    // Only a single digit from 1 to 9 yields a text; 0 and 10 lie just outside.
    EXPECT_EQ(VersionInfo::servicePackTextFor(9), "SP9");
    EXPECT_EQ(VersionInfo::servicePackTextFor(10), "");
    EXPECT_EQ(VersionInfo::servicePackTextFor(0), "");
    std::ostringstream stream;
    stream << VersionInfo();
    EXPECT_EQ(stream.str(), "VersionInfo\n");
}

TEST_F(VersionInfoTest, FiguresInKibibytesAtMostOneSecondOld) {
    constexpr uint64_t MiB = 1024 * 1024;
    // Tick 500 is less than the 1,000 ms refresh interval, so comparing the age with a zero start
    // alone would skip the first read and leave zeros.
    platform::system::setTickCountForTesting(500);
    // The 2000 MiB of virtual space is smaller than both 8000 and 12000, so it decides the
    // physical and the commit limit alike.
    platform::system::setMemoryStatusForTesting(
        MemoryStatus{40, 8000 * MiB, 4800 * MiB, 12000 * MiB, 6000 * MiB, 2000 * MiB, 1500 * MiB, 0});
    ProcessMemory process;
    process.workingSet = 100 * MiB;
    process.peakWorkingSet = 300 * MiB;
    process.pageFileUsage = 50 * MiB;
    process.privateUsage = 70 * MiB;
    process.pageFaultCount = 12;
    platform::system::setProcessMemoryForTesting(process);

    // `detect` is not called: the getters refresh the figures themselves.
    VersionInfo info;
    EXPECT_EQ(info.totalPhysicalMemory(), 8000 * 1024u) << "the first refresh happens even at tick 500";
    EXPECT_EQ(info.availablePhysicalMemory(), 4800 * 1024u);
    EXPECT_EQ(info.memoryLoad(), 40u);
    EXPECT_EQ(info.physicalMemoryLimit(), 2000 * 1024u) << "the smaller of physical and virtual";
    EXPECT_EQ(info.commitLimit(), 2000 * 1024u);
    EXPECT_EQ(info.workingSet(), 100 * 1024u);
    EXPECT_EQ(info.peakWorkingSet(), 300 * 1024u);
    EXPECT_EQ(info.commitCharge(), 70 * 1024u) << "the larger of page-file and private usage";
    EXPECT_EQ(info.pageFaultCount(), 12u);
    EXPECT_TRUE(info.hasProcessMemoryInfo());

    process.workingSet = 200 * MiB;
    platform::system::setProcessMemoryForTesting(process);
    platform::system::setTickCountForTesting(1500);
    EXPECT_EQ(info.workingSet(), 100 * 1024u) << "1,000 ms are not more than 1,000";
    // The last read was at tick 500, so the age is now 1,001 ms and the figures are read again;
    // tick 1501 becomes the new starting point.
    platform::system::setTickCountForTesting(1501);
    EXPECT_EQ(info.workingSet(), 200 * 1024u);
    process.workingSet = 250 * MiB;
    platform::system::setProcessMemoryForTesting(process);
    // The tick has not moved since that read, so the cached 200 MiB is returned, while
    // `workingSetNow` asks the platform directly and sees 250.
    EXPECT_EQ(info.workingSet(), 200 * 1024u);
    EXPECT_EQ(info.workingSetNow(), 250 * 1024u);
    // The clock goes back from 1501 to 400; the unsigned difference is a huge number, well over
    // 1,000, so a refresh follows instead of the old figures being kept.
    platform::system::setTickCountForTesting(400);
    process.workingSet = 10 * MiB;
    platform::system::setProcessMemoryForTesting(process);
    EXPECT_EQ(info.workingSet(), 10 * 1024u) << "the tick count wraps in unsigned arithmetic";
}

TEST_F(VersionInfoTest, WithoutTheProcessQueryTheProcessFiguresStayZero) {
    // The `false` makes the process query itself unavailable, which must not stop the separate
    // read of the system's memory.
    platform::system::setProcessMemoryForTesting(std::nullopt, false);
    VersionInfo info;
    info.detect();
    EXPECT_FALSE(info.hasProcessMemoryInfo());
    EXPECT_EQ(info.workingSet(), 0u);
    EXPECT_EQ(info.commitCharge(), 0u);
    EXPECT_GT(info.totalPhysicalMemory(), 0u) << "the system figures are still read";
}
} // namespace
