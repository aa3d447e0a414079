/*
 * Tests the file, path, error-text and time helpers against a real file system, with temporary
 * directories for the files and a captured log for the messages. A common thread is that a path is
 * either passed to the system exactly or refused with an ERROR, leaving the disk and earlier
 * settings as they were. Several tests replace process-wide state, such as the executable path,
 * the clock, environment variables or the report locations, and set or clear it again so that
 * later tests do not inherit it.
 */
#include "cstdrq/memory/allocator.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/executable.hpp"
#include "platform/registry.hpp"
#include "platform/text_conversion.hpp"
#include "platform/wall_clock.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>
#include <optional>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;

TEST(ZqFopen, OpensSharedAndTreatsAMissingFileWithoutALogLine) {
    const TempDir temp;
    const std::string file = temp.writeFile("data.bin", "12345");
    LogCapture log;

    std::FILE* stream = zq_fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // The stream is moved off the start first, so the check shows both that the size covers the
    // whole file and not only the rest from position 2, and that a caller can go on reading where
    // it stood.
    std::fseek(stream, 2, SEEK_SET);
    EXPECT_EQ(zq_fileSize(stream), 5);
    EXPECT_EQ(std::ftell(stream), 2); // the position is kept
    std::fclose(stream);

    EXPECT_EQ(zq_fopen(temp.join("missing.bin").c_str(), "rb"), nullptr);
    EXPECT_EQ(zq_fopen((temp.path() + "\\data.bin").c_str(), "rb") != nullptr, true); // '\' separates too
    EXPECT_TRUE(log.lines().empty());
}

TEST(ZqFopen, OtherFailuresLogTheSystemTextAndNumber) {
    const TempDir temp;
    // A directory is no file, for reading as for writing.
    for (const std::string mode : {"wb", "rb"}) {
        SCOPED_TRACE(mode);
        LogCapture log;
        // Opening a directory for writing fails in the system, but on Linux fopen in mode "rb" can
        // succeed on one and fail only at the first read. The same message for both modes shows
        // that the helper rejects it at the open.
        EXPECT_EQ(zq_fopen(temp.path().c_str(), mode.c_str()), nullptr);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "ERROR: [Other] zq_fopen: can't open file '" + temp.path() + "' in mode " + mode +
                                      ": Is a directory (21)\n");
    }
}

TEST(ZqFopen, LongPathsAreAllowedByDefault) {
    const TempDir temp;
    LogCapture log;
    // Together the two names exceed the classic limit of 260, yet each stays below the usual 255
    // bytes for one name. The system therefore reports a missing file, which is the failure that
    // logs nothing.
    const std::string deep = temp.path() + "/" + std::string(150, 'n') + "/" + std::string(150, 'm');
    EXPECT_EQ(zq_fopen(deep.c_str(), "rb"), nullptr); // refused by the system, not by the helper
    EXPECT_TRUE(log.lines().empty());
}

// The switch is read once per process: the child process of this test starts with the registry
// value cleared, so its first open logs the warning once and the classic limit applies.
TEST(ZqFopenDeathTest, WithoutTheRegistryValueTheWarningComesOnceAndLongPathsAreRefused) {
    // The threadsafe style starts the test program afresh for the child. A plain fork would
    // inherit a switch that an earlier test had already read, and clearing the registry value
    // would then have no effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::registry::setDwordForTesting(platform::registry::Root::LocalMachine,
                                                   "System\\CurrentControlSet\\Control\\FileSystem", "LongPathsEnabled",
                                                   std::nullopt);
            const TempDir temp;
            const std::string file = temp.writeFile("f", "x");
            LogCapture log;
            std::FILE* first = zq_fopen(file.c_str(), "rb");
            std::FILE* second = zq_fopen(file.c_str(), "rb");
            const bool opened = first != nullptr && second != nullptr;
            const bool warnedOnce =
                log.lines() == std::vector<std::string>{
                                   "WARNING: [Other] Long Paths are disabled! MAX_PATH limitations will be applied.\n"};
            log.clear();
            const std::string longPath = "/" + std::string(299, 'p');
            const bool refused = zq_fopen(longPath.c_str(), "rb") == nullptr &&
                                 log.contains("Failed to convert string: result buffer size is 260 and required "
                                              "buffer size is 300");
            std::fclose(first);
            std::fclose(second);
            std::_Exit(opened && warnedOnce && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZqFileSize, RefusesSizesBeyond32Bits) {
    const TempDir temp;
    const std::string file = temp.writeFile("big.bin", "");
    // The file has 2147483648 bytes, one more than the largest signed 32-bit value, 2147483647. A
    // plain conversion would give a negative size, so the helper answers -1 and logs the true one.
    ASSERT_EQ(truncate(file.c_str(), 0x80000000LL), 0); // sparse: 2 GiB without the disk space
    std::FILE* stream = zq_fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    LogCapture log;
    EXPECT_EQ(zq_fileSize(stream), -1);
    EXPECT_TRUE(log.contains("ERROR: [Other] zq_fileSize: size 2147483648 does not fit 32 bits"));
    std::fclose(stream);
}

TEST(ZqRenameUnlink, WorkOnPathsThatFitAndRefuseOthersUntouched) {
    const TempDir temp;
    const std::string from = temp.writeFile("a.txt", "x");
    const std::string to = temp.join("b.txt");
    EXPECT_EQ(zq_rename(from.c_str(), to.c_str()), 0);
    EXPECT_FALSE(temp.exists("a.txt"));
    EXPECT_TRUE(temp.exists("b.txt"));

    // The last name alone has 260 letters. The refused rename must leave the source in place, as
    // the next check shows, because the rest of the test still removes it.
    const std::string tooLong = temp.path() + "/" + std::string(260, 'x');
    EXPECT_NE(zq_rename(to.c_str(), tooLong.c_str()), 0);
    EXPECT_TRUE(temp.exists("b.txt"));
    EXPECT_NE(zq_unlink(tooLong.c_str()), 0);

    EXPECT_EQ(zq_unlink(to.c_str()), 0);
    EXPECT_FALSE(temp.exists("b.txt"));
    EXPECT_NE(zq_unlink(to.c_str()), 0);
}

// Every entry point from a UTF-8 path to the system acts on the path's own bytes: a name that is not
// UTF-8 is never turned into its look-alike (U+FFFD in place of the bad bytes), which stands on the
// disk and stays untouched.
TEST(ZqSystemPaths, ANameThatIsNotUtf8ReachesTheSystemAsItsBytes) {
    // Four different ways of not being UTF-8: a byte that never occurs in it, a lead byte without
    // its continuation, an encoded surrogate and an overlong form. A decoder that caught only some
    // of them would let the others through.
    const char* const names[] = {"bad\xff", "bad\xc3", "bad\xed\xa0\x80", "bad\xc0\xaf"};
    const struct {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the target and the
        // directory are handed in as arguments.
        void (*act)(const std::string& target, const TempDir& temp);
        bool madeTarget; // whether the entry point leaves a file or directory of the target's name
    } entries[] = {
        {"zq_fopen rb", [](const std::string& t, const TempDir&) { EXPECT_EQ(zq_fopen(t.c_str(), "rb"), nullptr); },
         false},
        {"zq_fopen wb",
         [](const std::string& t, const TempDir&) {
             std::FILE* file = zq_fopen(t.c_str(), "wb");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         true},
        {"zq_unlink", [](const std::string& t, const TempDir&) { EXPECT_NE(zq_unlink(t.c_str()), 0); }, false},
        {"zq_rename from",
         [](const std::string& t, const TempDir& temp) {
             // The target does not exist, so the rename must fail. Had the name been converted
             // with loss, the look-alike would have been found and would now be called "moved".
             EXPECT_NE(zq_rename(t.c_str(), temp.join("moved").c_str()), 0);
             EXPECT_FALSE(temp.exists("moved"));
         },
         false},
        {"zq_rename to",
         [](const std::string& t, const TempDir& temp) {
             EXPECT_EQ(zq_rename(temp.writeFile("source", "s").c_str(), t.c_str()), 0);
         },
         true},
        {"makeDirectories", [](const std::string& t, const TempDir&) { ZQUtil::makeDirectories((t + "/f").c_str()); },
         true},
    };
    for (const char* name : names) {
        // The round trip through UTF-16 replaces the bad bytes, which yields the very name that a
        // lossy conversion would reach on the disk.
        const std::string lookAlike = platform::toUtf8(platform::toUtf16(name)) + ".txt";
        for (const auto& entry : entries) {
            SCOPED_TRACE(testing::Message() << entry.name << " " << testing::PrintToString(std::string(name)));
            // A new directory for every pair of name and entry point, so that a target made by one
            // entry point cannot satisfy or disturb the check of the next.
            const TempDir temp;
            temp.writeFile(lookAlike, "look-alike");
            const std::string target = temp.join(std::string(name) + ".txt");
            entry.act(target, temp);
            // The content shows that the look-alike was neither removed, renamed nor overwritten.
            // The target is then looked up by its own bytes, which proves that the entry point
            // created that name and not another.
            EXPECT_EQ(temp.readFile(lookAlike), "look-alike");
            EXPECT_EQ(std::filesystem::exists(target), entry.madeTarget);
        }
    }
}

// A path held as UTF-16 reaches the system only when it converts exactly; a UTF-8 path kept as
// UTF-16 only when it is UTF-8. Anything else is refused with an ERROR and nothing is made.
TEST(ZqSystemPaths, APathThatWouldBecomeAnotherNameIsRefusedWithAnError) {
    const TempDir temp;
    // U+D800 is the first half of a surrogate pair and is followed by "/", so the text has no
    // exact UTF-8 form.
    const std::u16string unpaired = platform::toUtf16(temp.path() + "/dir") + u'\xd800' + u"/f";
    // A value set beforehand shows that a refusal leaves a string output unchanged.
    std::string out = "kept";
    {
        LogCapture log;
        EXPECT_FALSE(ZQUtil::systemPathOf(unpaired, out));
        EXPECT_EQ(out, "kept");
        ZQUtil::makeDirectories(unpaired.c_str());
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_TRUE(log.contains("ERROR: [Other] Path refused: a UTF-16 path holds an unpaired surrogate"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    // The buffer starts with a character, so a zero found there later was written by the call.
    // Unlike the string output above, a refused buffer is emptied, and a caller cannot go on with
    // an old path.
    char16_t wide[16] = {u'x'};
    // The first path is not UTF-8. The second is, but its 16 letters and the terminating zero need
    // 17 units.
    for (const std::string& path : {std::string("bad\xff"), std::string(16, 'x')}) {
        LogCapture log;
        EXPECT_FALSE(ZQUtil::widePathOf(path, wide, 16));
        EXPECT_EQ(wide[0], 0);
        EXPECT_TRUE(log.contains("ERROR: [Other] Path refused: ")) << path;
    }
    {
        LogCapture log;
        ZQ::Allocator::setLeakReportPath((temp.path() + "/leaks\xff.txt").c_str());
        EXPECT_EQ(ZQ::Allocator::leakReportPath()[0], 0);
        ZQ::Allocator::setLeakReportPath(unpaired.c_str());
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
        ZQ::Allocator::setLeakReportPath(u"");
        // Two lines for the two refused paths; the empty path is accepted without a message and
        // clears the setting.
        EXPECT_EQ(log.lines().size(), 2u);
    }
    // Characters beyond ASCII are no reason to refuse: these six bytes are valid UTF-8 and become
    // four units.
    EXPECT_TRUE(ZQUtil::widePathOf("d\xc3\xa9j\xc3\xa0", wide, 16));
    EXPECT_EQ(std::u16string(wide), u"d\u00e9j\u00e0");
}

// The report locations' setters refuse a path that would not reach the system as itself, or would
// not fit, with an ERROR at the call, and keep the one in force: the reports still go where they
// went, and nothing is made for the refused path.
TEST(ZqSystemPaths, ReportLocationSettersRefuseAPathWithNoExactFormAndKeepTheirs) {
    const TempDir temp;
    const std::string kept = temp.path() + "/kept/";
    // The wide setter's answer, when it gives one.
    using Answer = std::optional<bool>;
    // One row describes a report location by its operations, so that the loop below can put
    // setters with different signatures through the same cases. The locations are process-wide,
    // hence a reset for each.
    struct Setter {
        const char* name;
        std::u16string good;
        std::function<Answer(const char16_t*)> setWide;
        std::function<void(const char*)> setNarrow; // null: the setter takes UTF-16 only
        std::function<std::u16string()> get;
        std::function<void()> reset;
    };
    const Setter setters[] = {
        {"crash directory", platform::toUtf16(kept),
         [](const char16_t* p) { return Answer(ZQUtil::setCrashDirectory(p)); }, nullptr,
         [] { return ZQUtil::crashDirectory(); }, [] { cstdrq_test::pointCrashOutputsAtTheTemporaryDirectory(); }},
        {"allocations directory", platform::toUtf16(kept),
         [](const char16_t* p) { return Answer(ZQUtil::setAllocationsDirectory(p)); }, nullptr,
         [] { return ZQUtil::allocationsDirectory(); },
         [] { cstdrq_test::pointCrashOutputsAtTheTemporaryDirectory(); }},
        {"leak report", platform::toUtf16(kept + "leaks.txt"),
         [](const char16_t* p) {
             // This setter returns nothing, so the answer stays empty and the loop judges it by
             // the log and the getter alone.
             ZQ::Allocator::setLeakReportPath(p);
             return Answer();
         },
         [](const char* p) { ZQ::Allocator::setLeakReportPath(p); }, [] { return ZQ::Allocator::leakReportPath(); },
         [] { ZQ::Allocator::setLeakReportPath(u""); }},
        {"statistics", platform::toUtf16(kept + "stats.txt"),
         [](const char16_t* p) {
             ZQ::Allocator::setStatisticsPath(p);
             return Answer();
         },
         [](const char* p) { ZQ::Allocator::setStatisticsPath(p); }, [] { return ZQ::Allocator::statisticsPath(); },
         [] { ZQ::Allocator::setStatisticsPath(u""); }},
    };
    // Here the surrogate is a second half without its first, the counterpart of the case in the
    // test before.
    const std::u16string unpaired = platform::toUtf16(temp.path() + "/bad") + u'\xdc00' + u"/x";
    const std::u16string tooLong = platform::toUtf16(temp.path() + "/long/") + std::u16string(300, u'x');
    const std::string notUtf8 = temp.path() + "/bad\xff/x";
    for (const Setter& setter : setters) {
        SCOPED_TRACE(setter.name);
        // An empty answer counts as success here and as refusal in the loop below, so setters that
        // return nothing pass both checks and those that return a bool must give the right one.
        EXPECT_TRUE(setter.setWide(setter.good.c_str()).value_or(true));
        EXPECT_EQ(setter.get(), setter.good);
        const struct {
            const char* name;
            std::function<Answer()> call;
        } hostile[] = {
            {"unpaired surrogate", [&] { return setter.setWide(unpaired.c_str()); }},
            {"too long", [&] { return setter.setWide(tooLong.c_str()); }},
            {"not UTF-8 (or none, for a UTF-16-only setter)",
             [&] {
                 // A location that takes only UTF-16 cannot be given bad UTF-8, so it gets a null
                 // path instead, which must be refused with the same kind of error.
                 if (!setter.setNarrow)
                     return setter.setWide(nullptr);
                 setter.setNarrow(notUtf8.c_str());
                 return Answer();
             }},
        };
        for (const auto& h : hostile) {
            SCOPED_TRACE(h.name);
            LogCapture log;
            EXPECT_FALSE(h.call().value_or(false));
            EXPECT_TRUE(log.contains("ERROR: [Other] Path refused: ")) << log.text();
            // The getter must still give the good path after every refused one, which is why that
            // path was set before the loop.
            EXPECT_EQ(setter.get(), setter.good);
        }
        setter.reset();
    }
    // The directory of the accepted paths was made along the way, while nothing named "bad" or
    // "long" may appear. With a single expected entry, the unspecified order of the directory
    // listing does not matter.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"kept"});
}

// A counted path holding a zero would reach the system as its first part: every entry point that
// takes one refuses it with an ERROR, makes nothing and reports no success.
TEST(ZqSystemPaths, ACountedPathHoldingAZeroIsRefusedWithAnError) {
    const TempDir temp;
    // The zero is added as a counted string, because a literal appended as a C string would end
    // there. The system would read the result only as far as "/made" and create that directory
    // instead of the one asked for.
    const std::string narrow = temp.path() + "/made" + std::string(1, '\0') + "-not-this/sub/";
    const std::u16string wide = platform::toUtf16(temp.path() + "/made") + u'\0' + u"-not-this/sub/";
    const struct {
        const char* entry;
        // Gives true when the call reported failure and left its output as a refusal should: a
        // string keeps its old value, a buffer begins with zero. Each lambda uses the form of the
        // path that its entry point takes.
        bool (*refuse)(const std::string&, const std::u16string&);
    } entries[] = {
        {"createPathIfNotExist",
         [](const std::string& n, const std::u16string&) { return !ZQUtil::createPathIfNotExist(n); }},
        {"systemPathOf narrow",
         [](const std::string& n, const std::u16string&) {
             std::string out = "kept";
             return !ZQUtil::systemPathOf(std::string_view(n), out) && out == "kept";
         }},
        {"systemPathOf wide",
         [](const std::string&, const std::u16string& w) {
             std::string out = "kept";
             return !ZQUtil::systemPathOf(std::u16string_view(w), out) && out == "kept";
         }},
        {"widePathOf",
         [](const std::string& n, const std::u16string&) {
             std::u16string out = u"kept";
             return !ZQUtil::widePathOf(n, out) && out == u"kept";
         }},
        {"widePathOf buffer",
         [](const std::string& n, const std::u16string&) {
             char16_t out[256] = {u'x'};
             return !ZQUtil::widePathOf(n, out, 256) && out[0] == 0;
         }},
    };
    for (const auto& entry : entries) {
        LogCapture log;
        EXPECT_TRUE(entry.refuse(narrow, wide)) << entry.entry;
        EXPECT_TRUE(log.contains("ERROR: [Other] Path refused: a path holds a zero")) << entry.entry;
        // Checked after every entry point and not once at the end, so a failure names the one that
        // created something.
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << entry.entry;
    }
}

// A rename never replaces what has the new name (a file, a directory, a dangling link); both
// names are left as they were.
TEST(ZqRenameUnlink, RenameRefusesAnExistingNewName) {
    const TempDir temp;
    const std::string from = temp.writeFile("a.txt", "A");
    const std::string dirFrom = temp.makeDir("dir");
    temp.writeFile("taken.txt", "keep");
    temp.makeDir("taken-dir");
    // The link points to "gone", which does not exist. A check that follows links would call the
    // name free, so this row needs the link itself to be noticed.
    temp.makeSymlink(temp.join("gone"), "taken-link");
    for (const char* taken : {"taken.txt", "taken-dir", "taken-link"}) {
        SCOPED_TRACE(taken);
        // Cleared so that EEXIST below can only come from this call. A plain POSIX rename would
        // silently replace "taken.txt" with the source file.
        errno = 0;
        EXPECT_NE(zq_rename(from.c_str(), temp.join(taken).c_str()), 0);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_NE(zq_rename(dirFrom.c_str(), temp.join(taken).c_str()), 0);
    }
    EXPECT_EQ(temp.readFile("a.txt"), "A");
    EXPECT_EQ(temp.readFile("taken.txt"), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(temp.join("taken-dir")));
    EXPECT_TRUE(std::filesystem::is_directory(temp.join("dir")));
    EXPECT_FALSE(temp.exists("gone"));
    // A free name still takes a directory.
    EXPECT_EQ(zq_rename(dirFrom.c_str(), temp.join("dir2").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(temp.join("dir2")));
}

// A named pipe (or any file that is not a regular one) is refused at once with an ERROR, never
// waited on.
TEST(ZqFopen, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const TempDir temp;
    const std::string fifo = temp.join("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The other end is held open, so that opening would not wait even where it is allowed.
    const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    LogCapture log;
    for (const char* mode : {"rb", "wb"}) {
        SCOPED_TRACE(mode);
        std::FILE* file = zq_fopen(fifo.c_str(), mode);
        EXPECT_EQ(file, nullptr);
        // Closes the stream should the open succeed against expectation, so that a failure in one
        // mode does not leave the pipe open for the next.
        if (file != nullptr)
            std::fclose(file);
    }
    ::close(other);
    // With the other end held open the system would have allowed the open, so the error number in
    // the message is the helper's own answer to the kind of file.
    EXPECT_TRUE(log.contains("zq_fopen: can't open file '" + fifo + "' in mode rb: Invalid argument (22)"));
}

TEST(ZQUtilExecutablePath, GivesForwardSlashesAndReportsFailures) {
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"/usr/lib/app/run", 0});
    char16_t wide[64];
    EXPECT_TRUE(ZQUtil::getExecutablePathW(wide, 64));
    EXPECT_EQ(std::u16string(wide), u"/usr/lib/app/run");
    char narrow[64];
    EXPECT_TRUE(ZQUtil::getExecutablePath(narrow, 64));
    EXPECT_STREQ(narrow, "/usr/lib/app/run");
    // The path has 16 characters and needs a 17th place for the terminating zero.
    EXPECT_FALSE(ZQUtil::getExecutablePath(narrow, 16)); // the UTF-8 form does not fit
    // A path within the system's 260 units whose UTF-8 form is longer than 261 bytes.
    std::string accented = "/opt/";
    // Each accented letter is one UTF-16 unit but two UTF-8 bytes, so the path has 5 + 200 + 4 =
    // 209 units and 409 bytes. A UTF-8 buffer sized by the unit limit would be too small.
    for (int i = 0; i < 200; ++i)
        accented += "\xC3\xA9";
    accented += "/run";
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{accented, 0});
    EXPECT_EQ(ZQUtil::executablePath(), accented);
    EXPECT_EQ(ZQUtil::executableDirectory(), accented.substr(0, accented.rfind('/')));
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"/usr/lib/app/run", 0});

    // Started only now, so the line count below is not affected by the refused call above.
    LogCapture log;
    // A path that does not fit is a failure, never a cut success; the buffer holds no part of it.
    EXPECT_FALSE(ZQUtil::getExecutablePathW(wide, 5));
    EXPECT_EQ(wide[0], u'\0');
    EXPECT_FALSE(ZQUtil::getExecutablePathW(wide, 16)); // 16 units: no room for the terminator
    EXPECT_TRUE(ZQUtil::getExecutablePathW(wide, 17));
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"/" + std::string(300, 'x'), 0});
    EXPECT_TRUE(ZQUtil::executablePath().empty());
    EXPECT_TRUE(ZQUtil::executableDirectory().empty());
    // Four failures, four lines: the buffers of 5 and 16 units, then the path of 301 characters
    // asked for once as a path and once as a directory. The call with 17 units succeeds and adds
    // none.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>(4, "ERROR: [Other] GetModuleFileName failed (GetLastError=122).\n"));
    log.clear();

    // The code given with the override appears in the message. An empty path with code 0 fails as
    // well but has no error to report, so the two calls leave one line between them.
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"", 5});
    EXPECT_FALSE(ZQUtil::getExecutablePathW(wide, 64));
    platform::setExecutablePathForTesting(platform::ExecutablePathOverride{"", 0});
    EXPECT_FALSE(ZQUtil::getExecutablePathW(wide, 64)); // no system error: no log line
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] GetModuleFileName failed (GetLastError=5).\n"});
    platform::setExecutablePathForTesting(std::nullopt);
}

// Both separators split a path, and the parts keep their own separators and trailing spaces. The
// two differ at the end of a path: "a/b/" gives the path "a/b", while "a\b\" gives "a".
TEST(ZQUtilPathParts, GetFileNameAndGetFilePath) {
    const struct {
        const char* path;
        const char* fileName;
        const char* filePath;
    } cases[] = {
        {"a/b\\c", "c", "a/b"},         {"name", "name", ""},  {"a/b/", "", "a/b"}, {"a\\b\\", "", "a"},
        {"C:\\x\\y.z", "y.z", "C:\\x"}, {"a/b  ", "b  ", "a"}, {"   ", "   ", ""},  {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZQUtil::getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(ZQUtil::getFilePath(c.path), c.filePath) << c.path;
    }
}

TEST(ZQUtilPathParts, SanitisePath) {
    std::string text = "a\\b/c\\";
    ZQUtil::sanitisePath(text);
    EXPECT_EQ(text, "a/b/c/");
    // An array, not a pointer to a literal, because the text is changed in place.
    char buffer[] = "\\x\\y";
    ZQUtil::sanitisePath(buffer);
    EXPECT_STREQ(buffer, "/x/y");
}

TEST(ZQUtilCreatePath, CreatesEveryLevelAndPassesOverExistingOnes) {
    const TempDir temp;
    // The trailing slash makes "y" a directory to create. In the next path "file.txt" follows the
    // last separator and is left out.
    EXPECT_TRUE(ZQUtil::createPathIfNotExist(temp.path() + "/x/y/"));
    EXPECT_TRUE(temp.exists("x/y"));
    EXPECT_TRUE(ZQUtil::createPathIfNotExist(temp.path() + "\\d1\\d2\\file.txt"));
    EXPECT_TRUE(temp.exists("d1/d2"));
    EXPECT_FALSE(temp.exists("d1/d2/file.txt"));
    EXPECT_TRUE(ZQUtil::createPathIfNotExist(temp.path() + "/x/y/"));
    // A bare file name has no directory part, so there is nothing to create and the call succeeds.
    // An empty path is a failure.
    EXPECT_TRUE(ZQUtil::createPathIfNotExist("file-in-the-current-directory.txt"));
    EXPECT_FALSE(ZQUtil::createPathIfNotExist(""));

    temp.writeFile("blocker", "");
    // Passing over what exists applies to directories only: a regular file in the middle of the
    // path cannot hold "inner", and the call says so.
    EXPECT_FALSE(ZQUtil::createPathIfNotExist(temp.path() + "/blocker/inner/f")); // blocker is a file
}

TEST(ZQUtilErrors, SystemErrorTexts) {
    char buffer[64];
    EXPECT_TRUE(ZQUtil::getErrorMessage(ENOENT, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "No such file or directory");
    // The text needs 26 bytes with its zero. A buffer of 8 gives a failure and not a shortened
    // message.
    EXPECT_FALSE(ZQUtil::getErrorMessage(ENOENT, buffer, 8));
    // With errno at 0 there is no error to describe, which counts as a failure.
    errno = 0;
    EXPECT_FALSE(ZQUtil::getLastErrorMessage(buffer, sizeof(buffer)));
    errno = EACCES;
    EXPECT_TRUE(ZQUtil::getLastErrorMessage(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Permission denied");
}

TEST(ZQUtilTempFile, MakesANewFileWithThePrefixInTheTemporaryFolder) {
    const TempDir temp;
    const char* previous = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv; after that the pointer
    // only tells whether the variable was set. The old state is restored before the checks.
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
    const std::u16string first = ZQUtil::getTempFilePathName();
    const std::u16string second = ZQUtil::getTempFilePathName();
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");

    const std::string name = platform::toUtf8(first);
    EXPECT_EQ(name.rfind(temp.path() + "/ZQT", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // The call creates the file and does not merely propose a name, so the name is already taken
    // when the second call looks for one.
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    EXPECT_NE(first, second);
}

TEST(ZQUtilTime, UnixTimeAndTimestampSuffixesFromAFixedTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The second value is in milliseconds, and the 250 come back as 250000 microseconds.
    platform::setSystemTimeForTesting(platform::SystemTime{1773075600, 250}); // 2026-03-09 17:00:00.250
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    ZQUtil::getUnixTime(seconds, microseconds);
    EXPECT_EQ(seconds, 1773075600u);
    EXPECT_EQ(microseconds, 250000u);

    std::string narrow;
    ZQUtil::getTimestampSuffix(narrow);
    EXPECT_EQ(narrow, "-2026-03-09_17-00-00");
    std::u16string wide;
    ZQUtil::getTimestampSuffix(wide);
    EXPECT_EQ(wide, u"-2026-03-09_17-00-00");
    char buffer[32];
    // The count leaves out the terminating zero: a hyphen, ten characters of date, an underscore
    // and eight of time make 20. A buffer of 20 is therefore one too small, as checked below.
    EXPECT_EQ(ZQUtil::getTimestampSuffix(buffer, sizeof(buffer)), 20u);
    EXPECT_STREQ(buffer, "-2026-03-09_17-00-00");
    char16_t wideBuffer[32];
    EXPECT_EQ(ZQUtil::getTimestampSuffix(wideBuffer, 32), 20u);
    EXPECT_EQ(std::u16string(wideBuffer), u"-2026-03-09_17-00-00");
    EXPECT_EQ(ZQUtil::getTimestampSuffix(buffer, 20), 0u); // no room for the zero
    EXPECT_STREQ(buffer, "");                              // and no part of the suffix
    // The cast selects the UTF-16 overload, since a bare nullptr would fit both buffer forms. A
    // null buffer gives 0 whatever size is claimed.
    EXPECT_EQ(ZQUtil::getTimestampSuffix(static_cast<char16_t*>(nullptr), 32), 0u);
    // Gives the real clock back to the tests that follow.
    platform::setSystemTimeForTesting(std::nullopt);
}
} // namespace
