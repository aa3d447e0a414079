// The client's pipe I/O against an in-process server on a thread of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "busy_pipe_server.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/local_pipe.hpp"
#include "private_pipe_directory.hpp"
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace asset_pipe_io_tests {

namespace {
using namespace XJ::AssetPipe;
using Bytes = std::vector<std::uint8_t>;

// Long enough for any machine; only reached when something is broken.
constexpr std::uint32_t kBoundMs = 10000;
// connectToPipe takes the UTF-16 form, the listeners the narrow one. Change both together, or the
// client looks for a pipe that no test server offers.
constexpr std::u16string_view kPipePath = u"\\\\.\\pipe\\ReduvIruridar00000000000000AB";
const std::string kPipePath8 = "\\\\.\\pipe\\ReduvIruridar00000000000000AB";

// The directory iterator holds a descriptor of its own while it lists, and the count includes it.
// Two counts can be compared because both include it.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

Bytes requestMessage(const ClientRequest& request) {
    std::array<std::uint8_t, kRequestBufferSize> buffer{};
    std::size_t size = 0;
    EXPECT_TRUE(serializeClientRequest(request, buffer, size));
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// The test server: answers each request it reads until the client goes, and keeps the bytes it
// received.
class TestServer {
public:
    // The listener exists before the thread runs, so a client may connect straight after start()
    // without waiting for accept().
    TestServer() { EXPECT_EQ(platform::MessagePipeListener::create(kPipePath8, listener_), 0u); }
    // An ASSERT that fails leaves the test before join(), and destroying a std::thread that is
    // still joinable ends the process. This join returns because serve() bounds its waits by
    // kBoundMs.
    ~TestServer() {
        if (thread_.joinable())
            thread_.join();
    }

    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    void join() { thread_.join(); }

    // The thread fills received_ without a lock, so call this only after join().
    const std::vector<Bytes>& received() const { return received_; }

private:
    // Takes one connection, then reads, records and answers by turns. An error ends the loop
    // without failing the test by itself; the usual end is the read that fails once the client has
    // closed its pipe.
    void serve() {
        platform::MessagePipe pipe;
        if (listener_.accept(pipe, kBoundMs) != 0)
            return;
        std::vector<std::uint8_t> buffer(kMessageBufferSize);
        for (;;) {
            const platform::MessagePipe::Result result = pipe.read(buffer.data(), buffer.size(), kBoundMs);
            if (result.error != 0)
                return;
            received_.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.bytes));
            ClientRequest request;
            if (!readClientRequest(buffer.data(), result.bytes, request))
                return;
            std::array<std::uint8_t, 512> answer{};
            XJ::RawMemoryWriteStream stream(answer.data(), answer.size());
            // "shaders/a.fx" is answered with that name, the path "out/shaders/a.fx" and status 0.
            // Other types get the command form, which repeats the request's type number and text.
            if (request.type == ClientRequestType::ASSET_REQUEST)
                writeServerMessage(stream, AssetPipeMessageID::ASSET_RESPONSE, request.text, "out/" + request.text, 0);
            else
                writeServerMessage(stream, static_cast<std::uint32_t>(request.type), request.text);
            if (pipe.write(answer.data(), static_cast<std::size_t>(stream.size()), kBoundMs).error != 0)
                return;
        }
    }

    platform::MessagePipeListener listener_;
    std::thread thread_;
    std::vector<Bytes> received_;
};

TEST(AssetPipeThreadExchange, ClientAndServerExchangeTheGoldenMessages) {
    PrivatePipeDirectory directory;
    TestServer server;
    server.start();

    platform::MessagePipe pipe;
    ASSERT_TRUE(connectToPipe(kPipePath, pipe));
    const ClientRequest requests[] = {{ClientRequestType::ASSET_REQUEST, "shaders/a.fx", true},
                                      {ClientRequestType::LOCK, "", true}};
    std::vector<ServerMessage> answers;
    for (const ClientRequest& request : requests) {
        const Bytes message = requestMessage(request);
        ASSERT_TRUE(writeOverlappedPipe(pipe, message.data(), message.size(), kBoundMs));
        std::vector<std::uint8_t> buffer(kMessageBufferSize);
        std::size_t bytesRead = 0;
        ASSERT_TRUE(readOverlappedPipe(pipe, buffer.data(), buffer.size(), &bytesRead, kBoundMs));
        ServerMessage answer;
        ASSERT_TRUE(parseServerMessage(buffer.data(), bytesRead, answer));
        answers.push_back(answer);
    }
    // Closing first makes the server's pending read fail, which ends serve(). Without it join()
    // would sit out that read's ten-second bound.
    pipe.close();
    server.join();

    ASSERT_EQ(server.received().size(), 2u);
    // Header 8, request type 8, text length 4, text 12 and blocking flag 1 make 33 bytes; the lock
    // request has no text and takes 21.
    EXPECT_EQ(server.received()[0].size(), 33u);
    EXPECT_EQ(server.received()[0], requestMessage(requests[0]));
    EXPECT_EQ(server.received()[1].size(), 21u);
    const auto& response = std::get<AssetResponse>(answers[0]);
    EXPECT_EQ(response.requestName, "shaders/a.fx");
    EXPECT_EQ(response.resultPath, "out/shaders/a.fx");
    const auto& command = std::get<CommandResponse>(answers[1]);
    EXPECT_EQ(command.requestType, 2u);
    EXPECT_EQ(command.requestText, "");
}

// A server connection, accepted on the test's own thread, for tests that script the server.
struct Connection {
    platform::MessagePipeListener listener;
    platform::MessagePipe server;
    platform::MessagePipe client;

    // Connecting first works on a single thread because the connection waits at the listener until
    // it is taken. Accepting first would wait out its bound with no client coming.
    Connection() {
        EXPECT_EQ(platform::MessagePipeListener::create(kPipePath8, listener), 0u);
        EXPECT_TRUE(connectToPipe(kPipePath, client));
        EXPECT_EQ(listener.accept(server, kBoundMs), 0u);
    }
};

TEST(AssetPipeThreadExchange, AnOversizedOrTruncatedServerMessageIsRefused) {
    PrivatePipeDirectory directory;
    Connection connection;
    std::vector<std::uint8_t> big(kMessageBufferSize + 1, 0x41);
    ASSERT_EQ(connection.server.write(big.data(), big.size(), kBoundMs).error, 0u);

    std::array<std::uint8_t, 512> answer{};
    XJ::RawMemoryWriteStream stream(answer.data(), answer.size());
    writeServerMessage(stream, AssetPipeMessageID::ASSET_RESPONSE, "a", "b", 5);
    // The complete message has 34 bytes; without its last 8 it keeps both texts but loses the
    // whole status.
    ASSERT_EQ(connection.server.write(answer.data(), static_cast<std::size_t>(stream.size()) - 8, kBoundMs).error, 0u);

    meshfold::testing::LogCapture log;
    std::vector<std::uint8_t> buffer(kMessageBufferSize);
    std::size_t bytesRead = 0;
    EXPECT_FALSE(readOverlappedPipe(connection.client, buffer.data(), buffer.size(), &bytesRead, kBoundMs));
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("ERROR: [Other] readOverlappedPipe: Call to ReadFile failed. Code: 234\n"));

    // The second message arrives whole, so the failed read has used up the oversized one and left
    // no remainder to be taken for the next message.
    ASSERT_TRUE(readOverlappedPipe(connection.client, buffer.data(), buffer.size(), &bytesRead, kBoundMs));
    ServerMessage message;
    EXPECT_FALSE(parseServerMessage(buffer.data(), bytesRead, message));
    EXPECT_TRUE(log.contains("truncated message of AssetPipeMessageID 1 dropped"));
}

TEST(AssetPipeThreadExchange, FailuresAreLoggedAndLeaveNothingOpen) {
    PrivatePipeDirectory directory;
    meshfold::testing::LogCapture log;
    // Counted after the directory and the log capture are set up, so that only the connection can
    // make a difference. The inner block destroys it before the second count.
    const std::size_t before = openDescriptorCount();
    {
        Connection connection;
        std::array<std::uint8_t, 64> buffer{};
        std::size_t bytesRead = 0;
        // Nothing arrives within the wait.
        EXPECT_FALSE(readOverlappedPipe(connection.client, buffer.data(), buffer.size(), &bytesRead, 20));
        // The server goes: a read fails silently, a write with the pipe's broken-pipe code.
        connection.server.close();
        EXPECT_FALSE(readOverlappedPipe(connection.client, buffer.data(), buffer.size(), &bytesRead, kBoundMs));
        EXPECT_FALSE(writeOverlappedPipe(connection.client, buffer.data(), 8, kBoundMs));
        EXPECT_EQ(bytesRead, 0u);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // Three calls failed but two lines are expected: the match is exact, so a line from the read
    // after the close would fail the test.
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("ERROR: [Other] readOverlappedPipe: Overlapped ReadFile failed. Code: 258\n",
                                     "ERROR: [Other] writeToOverlappedPipe: Call to WriteFile failed. Code: 109\n"));
}

TEST(AssetPipeConnection, NoServerMeansNoConnectionAndABusyServerIsWaitedForBriefly) {
    PrivatePipeDirectory directory;
    platform::MessagePipe pipe;
    EXPECT_FALSE(connectToPipe(kPipePath, pipe));

    BusyPipeServer server(kPipePath8);
    ASSERT_TRUE(server.busy());
    EXPECT_FALSE(connectToPipe(kPipePath, pipe)); // gives up after its bounded waits

    platform::MessagePipe taken;
    // After one accept the same connect succeeds, so the refusal above came from the busy server
    // and not from the name or the reused pipe object.
    ASSERT_EQ(server.listener.accept(taken, kBoundMs), 0u);
    EXPECT_TRUE(connectToPipe(kPipePath, pipe));
}

TEST(AssetPipeConnection, AServerOfAnotherUserIsRefused) {
    PrivatePipeDirectory directory;
    platform::MessagePipeListener listener;
    ASSERT_EQ(platform::MessagePipeListener::create(kPipePath8, listener), 0u);
    // Both ends now expect a user that the other is not.
    platform::setPipePeerUserForTesting(static_cast<std::uint32_t>(::geteuid()) + 1);
    meshfold::testing::LogCapture log;
    platform::MessagePipe pipe;
    EXPECT_FALSE(connectToPipe(kPipePath, pipe));
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_TRUE(log.contains("is not a process of this user; refused"));
    platform::MessagePipe accepted;
    // Access denied, not a timeout: the server finds the client's connection and applies the user
    // check on its own side too.
    EXPECT_EQ(listener.accept(accepted, kBoundMs), platform::kErrorAccessDenied);
}

TEST(AssetPipeConnection, AServerRunningAsAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged test can run a server as another user";
    PrivatePipeDirectory directory;
    // The pipe's name without its prefix is the file name of its socket in the private directory.
    const std::string socketPath = directory.path() + "/ReduvIruridar00000000000000AB";
    // Both channels are made before the fork so that the two processes share them: ready says that
    // the child is listening, done that it may leave.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit. Returning from the test body would run the destructors
    // and the rest of the test program a second time.
    if (child == 0) {
        // The endpoint is made by this user; the server listens as another one, whose credentials
        // the client sees.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
        char byte = 0;
        // The order matters: bind() creates the socket file as this user, and Linux records the
        // credentials that a client sees at listen(), so the user changes between the two. The
        // ready byte goes last, when a connect can already reach the socket.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        // Blocks until the test has made its attempt. Leaving earlier would close the listening
        // socket, and the connect would fail for a reason other than the user.
        ssize_t ignored = ::read(done[0], &byte, 1);
        static_cast<void>(ignored);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    meshfold::testing::LogCapture log;
    platform::MessagePipe pipe;
    EXPECT_FALSE(connectToPipe(kPipePath, pipe));
    EXPECT_TRUE(log.contains("is not a process of this user; refused"));
    EXPECT_EQ(::write(done[1], "d", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}
} // namespace

} // namespace asset_pipe_io_tests
