#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/last_error_codes.hpp"
#include "platform/local_pipe.hpp"
#include "platform/wait_objects.hpp"

namespace {
// Long enough for any machine; only reached when something is broken.
constexpr std::uint32_t kPipeBoundMs = 10000;
const std::string kPipe = "\\\\.\\pipe\\LocalPipeTest";

// A private directory of the test that the pipes use while the fixture lives.
class LocalPipe : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/meshfold-pipe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        platform::setPipeDirectoryForTesting(directory_);
    }
    void TearDown() override {
        platform::setPipeDirectoryForTesting(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string directory_;
};

TEST_F(LocalPipe, MessagesKeepTheirBoundariesBothWays) {
    platform::MessagePipeListener listener;
    ASSERT_EQ(platform::MessagePipeListener::create(kPipe, listener), 0u);
    platform::MessagePipe client;
    ASSERT_EQ(platform::connectMessagePipe("//./pipe/LocalPipeTest", client), 0u); // either separator
    platform::MessagePipe server;
    ASSERT_EQ(listener.accept(server, kPipeBoundMs), 0u);

    ASSERT_EQ(client.write("abc", 3, kPipeBoundMs).error, 0u);
    ASSERT_EQ(client.write("de", 2, kPipeBoundMs).error, 0u);
    std::array<char, 16> buffer{};
    platform::MessagePipe::Result result = server.read(buffer.data(), buffer.size(), kPipeBoundMs);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(std::string(buffer.data(), result.bytes), "abc");
    result = server.read(buffer.data(), buffer.size(), kPipeBoundMs);
    EXPECT_EQ(std::string(buffer.data(), result.bytes), "de");

    ASSERT_EQ(server.write("0123456789", 10, kPipeBoundMs).error, 0u);
    result = client.read(buffer.data(), 4, kPipeBoundMs);
    EXPECT_EQ(result.error, platform::kErrorMoreData);
    EXPECT_EQ(result.bytes, 10u);
    EXPECT_EQ(client.write("", 0, kPipeBoundMs).error, platform::kErrorInvalidParameter);

    server.close();
    result = client.read(buffer.data(), buffer.size(), kPipeBoundMs);
    EXPECT_EQ(result.error, platform::kErrorBrokenPipe);
    EXPECT_FALSE(result.waited);
}

// A peer on another system may send an empty message: it is a read of 0 bytes, and the pipe stays
// up; only the end of the connection, once nothing is left to read, is a broken pipe.
TEST_F(LocalPipe, AnEmptyMessageIsAReadOfNothingAndTheEndIsTheHangUp) {
    // The server is a plain socket here: the pipe's own write refuses empty messages.
    const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory_ + "/LocalPipeTest";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    platform::MessagePipe client;
    ASSERT_EQ(platform::connectMessagePipe(kPipe, client), 0u);
    const int server = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ::close(listening);

    std::array<char, 16> buffer{};
    const auto next = [&] {
        const platform::MessagePipe::Result result = client.read(buffer.data(), buffer.size(), kPipeBoundMs);
        return std::make_pair(result.error, std::string(buffer.data(), result.error == 0 ? result.bytes : 0));
    };
    using Read = std::pair<std::uint32_t, std::string>;
    ASSERT_EQ(::send(server, "", 0, 0), 0);
    EXPECT_EQ(next(), Read(0, ""));
    ASSERT_EQ(::send(server, "a", 1, 0), 1);
    EXPECT_EQ(next(), Read(0, "a"));
    // Messages still queued when the peer closes are read first, an empty one among them.
    ASSERT_EQ(::send(server, "", 0, 0), 0);
    ASSERT_EQ(::send(server, "b", 1, 0), 1);
    ::close(server);
    EXPECT_EQ(next(), Read(0, ""));
    EXPECT_EQ(next(), Read(0, "b"));
    EXPECT_EQ(next(), Read(platform::kErrorBrokenPipe, ""));
    EXPECT_EQ(next(), Read(platform::kErrorBrokenPipe, ""));
}

TEST_F(LocalPipe, ANameIsHeldByOneLiveServerAndFreedWhenItEnds) {
    platform::MessagePipeListener first;
    ASSERT_EQ(platform::MessagePipeListener::create(kPipe, first), 0u);
    platform::MessagePipeListener second;
    EXPECT_EQ(platform::MessagePipeListener::create(kPipe, second), platform::kErrorAlreadyExists);
    first.close();
    platform::MessagePipe client;
    EXPECT_EQ(platform::connectMessagePipe(kPipe, client), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::waitMessagePipe(kPipe, 0), platform::kErrorFileNotFound);
    ASSERT_EQ(platform::MessagePipeListener::create(kPipe, second), 0u);
    EXPECT_EQ(platform::waitMessagePipe(kPipe, 0), 0u);
}

TEST_F(LocalPipe, AnEndpointLeftBehindIsReplaced) {
    // A server that ended without removing its endpoint leaves a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory_ + "/LocalPipeTest";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    platform::MessagePipe client;
    EXPECT_EQ(platform::connectMessagePipe(kPipe, client), platform::kErrorFileNotFound);
    platform::MessagePipeListener listener;
    ASSERT_EQ(platform::MessagePipeListener::create(kPipe, listener), 0u);
    EXPECT_EQ(platform::connectMessagePipe(kPipe, client), 0u);
}

TEST_F(LocalPipe, BadNamesAreRefused) {
    platform::MessagePipe client;
    // A pipe name becomes an entry of the pipe directory: it is one path component, as every name
    // from outside that is joined to a directory ("a:b" starts with a drive).
    for (const char* name : {"LocalPipeTest", "\\\\.\\pipe\\", "\\\\.\\pipe\\.", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a\\b",
                             "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\a:b"})
        EXPECT_EQ(platform::connectMessagePipe(name, client), platform::kErrorBadPathName) << name;
    const std::string tooLong = "\\\\.\\pipe\\" + std::string(120, 'n');
    EXPECT_EQ(platform::connectMessagePipe(tooLong, client), platform::kErrorBadPathName);
    platform::NamedMutex mutex;
    for (const char* name : {"Local\\", "Local\\..", "Local\\c:x"})
        EXPECT_EQ(platform::NamedMutex::open(name, mutex), platform::kErrorBadPathName) << name;
}

TEST_F(LocalPipe, OnlyAPrivateDirectoryOfTheUserIsUsed) {
    std::string out;
    EXPECT_EQ(platform::pipeDirectory(out), 0u);
    ::chmod(directory_.c_str(), 0755);
    EXPECT_EQ(platform::pipeDirectory(out), platform::kErrorAccessDenied);
    platform::MessagePipeListener listener;
    EXPECT_EQ(platform::MessagePipeListener::create(kPipe, listener), platform::kErrorAccessDenied);
    ::chmod(directory_.c_str(), 0700);

    const std::string link = directory_ + "-link";
    ASSERT_EQ(::symlink(directory_.c_str(), link.c_str()), 0);
    platform::setPipeDirectoryForTesting(link);
    EXPECT_EQ(platform::pipeDirectory(out), platform::kErrorAccessDenied);
    ::unlink(link.c_str());

    EXPECT_TRUE(platform::isAcceptablePipePeer(1000, 1000));
    EXPECT_FALSE(platform::isAcceptablePipePeer(0, 1000));
    EXPECT_FALSE(platform::isAcceptablePipePeer(1000, 0));
}

TEST_F(LocalPipe, TheUsersOwnDirectoryIsMadePrivate) {
    platform::setPipeDirectoryForTesting(std::nullopt);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime != nullptr ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    std::string out;
    EXPECT_EQ(platform::pipeDirectory(out), 0u);
    EXPECT_EQ(out, directory_ + "/meshfold");
    struct stat info {};
    ASSERT_EQ(::lstat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    if (runtime != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// Sets environment variables for its life (an absent value unsets one) and restores them after.
class EnvironmentScope {
public:
    EnvironmentScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~EnvironmentScope() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without a usable runtime directory the pipes go below the user's cache directory (never a
// shared directory another user could take first), and every directory passed over or refused
// is named with the reason.
TEST_F(LocalPipe, WithoutAUsableRuntimeDirectoryThePipesGoBelowTheUsersCacheDirectory) {
    platform::setPipeDirectoryForTesting(std::nullopt);
    const std::string home = directory_ + "/home";
    const std::string open = directory_ + "/open";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ::chmod(open.c_str(), 0755);
    struct Case {
        const char* why;
        std::optional<std::string> runtime;
        std::optional<std::string> cache;
        std::string expected;
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {"no runtime directory", std::nullopt, std::nullopt, home + "/.cache/meshfold", {}},
        {"a cache directory of its own", std::nullopt, directory_ + "/cache", directory_ + "/cache/meshfold", {}},
        {"a relative runtime directory",
         std::string("run"),
         std::nullopt,
         home + "/.cache/meshfold",
         {"XDG_RUNTIME_DIR \"run\" refused: it is not an absolute path"}},
        {"a runtime directory open to others",
         open,
         std::nullopt,
         home + "/.cache/meshfold",
         {"XDG_RUNTIME_DIR \"" + open + "\" refused: its mode 755 lets other users in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EnvironmentScope environment{{"HOME", home}, {"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cache}};
        std::string out;
        std::vector<std::string> refusals;
        EXPECT_EQ(platform::pipeDirectory(out, &refusals), 0u);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(refusals, c.refusals);
        struct stat info {};
        ASSERT_EQ(::lstat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // A directory there that is not the user's private one is refused, with the reason.
    const std::string cache = directory_ + "/other-cache";
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(open.c_str(), (cache + "/meshfold").c_str()), 0);
    EnvironmentScope environment{{"HOME", home}, {"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", cache}};
    std::string out;
    std::vector<std::string> refusals;
    EXPECT_EQ(platform::pipeDirectory(out, &refusals), platform::kErrorAccessDenied);
    EXPECT_EQ(refusals, std::vector<std::string>{cache + "/meshfold refused: it is a symbolic link"});
    ::unlink((cache + "/meshfold").c_str());
    ::chmod(open.c_str(), 0700);
    ASSERT_EQ(::mkdir((cache + "/meshfold").c_str(), 0750), 0);
    ::chmod((cache + "/meshfold").c_str(), 0750);
    refusals.clear();
    EXPECT_EQ(platform::pipeDirectory(out, &refusals), platform::kErrorAccessDenied);
    EXPECT_EQ(refusals, std::vector<std::string>{cache + "/meshfold refused: its mode 750 lets other users in"});
}

// A socket's path holds at most 107 bytes. A pipe directory too long for the socket of a pipe
// name of kMaxPipeNameBytes is refused when it is chosen, with the reason (a runtime directory for
// the cache one, a cache or test directory for good), and a socket path too long is refused by
// every entry point that makes or reaches a pipe.
TEST_F(LocalPipe, ADirectoryTooLongForItsSocketsIsRefusedWithItsReason) {
    constexpr std::size_t kLongest = 107 - 1 - platform::kMaxPipeNameBytes; // the longest usable directory
    // A private directory below the fixture's whose path is `length` bytes long.
    const auto directoryOf = [this](std::size_t length, char fill) {
        std::string path = directory_ + "/";
        path += std::string(length - path.size(), fill);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        return path;
    };
    const std::string name(platform::kMaxPipeNameBytes, 'p');
    const std::string pipe = "\\\\.\\pipe\\" + name;
    const auto refusal = [](const std::string& directory) {
        return directory + " refused: the socket of a pipe name of 32 bytes in it would need a path of " +
               std::to_string(directory.size() + 1 + platform::kMaxPipeNameBytes) +
               " bytes, more than the 107 a socket address holds";
    };
    const std::string fits = directoryOf(kLongest, 'f');
    const std::string tooLong = directoryOf(kLongest + 1, 't');
    const std::string home = directoryOf(directory_.size() + 5, 'h');

    // The directory of the tests, and every entry point that makes or reaches a socket.
    for (const std::string& directory : {fits, tooLong}) {
        const bool usable = directory == fits;
        SCOPED_TRACE(directory.size());
        platform::setPipeDirectoryForTesting(directory);
        std::string out;
        std::vector<std::string> refusals;
        EXPECT_EQ(platform::pipeDirectory(out, &refusals), usable ? 0u : platform::kErrorBadPathName);
        EXPECT_EQ(refusals, usable ? std::vector<std::string>{} : std::vector<std::string>{refusal(directory)});
        const std::uint32_t expected = usable ? 0u : platform::kErrorBadPathName;
        platform::MessagePipeListener listener;
        EXPECT_EQ(platform::MessagePipeListener::create(pipe, listener), expected);
        platform::MessagePipe client;
        EXPECT_EQ(platform::connectMessagePipe(pipe, client), expected);
        EXPECT_EQ(platform::waitMessagePipe(pipe, 1), expected);
    }

    // The user's directories: "meshfold" below the runtime or the cache directory.
    platform::setPipeDirectoryForTesting(std::nullopt);
    const std::string longRuntime = directoryOf(kLongest + 1 - 9, 'r');
    const std::string longCache = directoryOf(kLongest + 1 - 9, 'c');
    const std::string shortRuntime = directoryOf(kLongest - 9, 's');
    struct Case {
        const char* why;
        std::optional<std::string> runtime;
        std::optional<std::string> cache;
        std::uint32_t error;
        std::string expected;
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {"a runtime directory that fits", shortRuntime, longCache, 0, shortRuntime + "/meshfold", {}},
        {"a runtime directory too long",
         longRuntime,
         std::nullopt,
         0,
         home + "/.cache/meshfold",
         {refusal(longRuntime + "/meshfold")}},
        {"a cache directory too long",
         std::nullopt,
         longCache,
         platform::kErrorBadPathName,
         "",
         {refusal(longCache + "/meshfold")}},
        {"both too long",
         longRuntime,
         longCache,
         platform::kErrorBadPathName,
         "",
         {refusal(longRuntime + "/meshfold"), refusal(longCache + "/meshfold")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EnvironmentScope environment{{"HOME", home}, {"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cache}};
        std::string out;
        std::vector<std::string> refusals;
        EXPECT_EQ(platform::pipeDirectory(out, &refusals), c.error);
        if (c.error == 0) {
            EXPECT_EQ(out, c.expected);
        }
        EXPECT_EQ(refusals, c.refusals);
        platform::MessagePipeListener listener;
        EXPECT_EQ(platform::MessagePipeListener::create(pipe, listener), c.error);
    }
}

TEST_F(LocalPipe, ANamedMutexExcludesOtherHoldersUntilReleased) {
    platform::NamedMutex first;
    platform::NamedMutex second;
    ASSERT_EQ(platform::NamedMutex::open("Local\\ReduvIruridar0000Command", first), 0u);
    ASSERT_EQ(platform::NamedMutex::open("Local\\ReduvIruridar0000Command", second), 0u);
    EXPECT_TRUE(std::filesystem::exists(directory_ + "/ReduvIruridar0000Command.lock"));
    EXPECT_TRUE(first.lock(kPipeBoundMs));
    EXPECT_FALSE(second.lock(0));
    EXPECT_FALSE(second.lock(5));
    first.unlock();
    EXPECT_TRUE(second.lock(0));
    second.close(); // closing releases
    EXPECT_TRUE(first.lock(0));
}
TEST_F(LocalPipe, AThreadWaitingOnAPipeWakesForAMessageOrItsEndAndForAnEvent) {
    using namespace platform;
    const std::string& path = kPipe;
    MessagePipeListener listener;
    ASSERT_EQ(MessagePipeListener::create(path, listener), 0u);
    MessagePipe client;
    ASSERT_EQ(connectMessagePipe(path, client), 0u);
    MessagePipe server;
    ASSERT_EQ(listener.accept(server, kPipeBoundMs), 0u);

    WaitableEvent stop;
    const std::array<WaitItem, 2> items = {WaitItem::readable(client), WaitItem::of(stop)};
    EXPECT_EQ(waitForAny(items, 0), kWaitTimedOut);
    std::thread writer([&] { server.write("m", 1, kPipeBoundMs); });
    EXPECT_EQ(waitForAny(items, kPipeBoundMs), 0u);
    writer.join();
    char byte = 0;
    EXPECT_EQ(client.read(&byte, 1, 0).error, 0u);
    std::thread stopper([&] { stop.set(); });
    EXPECT_EQ(waitForAny(items, kPipeBoundMs), 1u);
    stopper.join();
    stop.reset();
    server.close();
    EXPECT_EQ(waitForAny(items, kPipeBoundMs), 0u); // the end of the pipe wakes its reader too

    MessagePipe closed;
    const std::array<WaitItem, 1> none = {WaitItem::readable(closed)};
    EXPECT_EQ(waitForAny(none, 0), kWaitTimedOut); // a pipe that is not open is never ready
}
} // namespace
