// The asset client: lets an application ask an asset server (a separate process that converts
// source assets) to convert an asset before the application reads it, over the server's pipe.
// One pipe thread per client finds the server (starting it when allowed), keeps the connection,
// sends queued requests, re-sends unanswered blocking ones and hands the server's answers to the
// threads that wait for them. Also here: the client's configuration, read from
// "jit_compiler_config.xml", and the identity of the server's pipe that follows from it.
//
// Every wait of the client is bounded (WaitLimits): a server that hangs fails the requests that
// wait for it instead of holding their threads. Every wait goes through the client's ClientWaits,
// which counts it and cuts it short when the client is destroyed: the destructor returns promptly
// and only once no other thread is inside the client any more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/local_pipe.hpp"
#include "platform/wait_objects.hpp"
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/asset_pipeline/client_waits.hpp"
#include "reduviruridar/asset_pipeline/simple_event.hpp"

namespace XJ {

namespace Resource {
// What a resource-root callback tells the enumeration: always to go on.
enum class Enumeration : std::int32_t { Continue = 0 };
} // namespace Resource

// Where the client learns the application's resource roots: `enumeratePaths` calls `callback`
// once per root.
class IResourcePaths {
public:
    virtual ~IResourcePaths() = default;
    virtual void enumeratePaths(const std::function<Resource::Enumeration(std::string_view)>& callback) = 0;
};

// One ASSET_UPDATE of the server, waiting to be taken by the engine.
struct AssetUpdate {
    std::string basePath;
    std::string resourcePath;
    std::uint32_t code = 0;
};

// A client is made only by `make`, whole before it joins anything: the registry of clients and
// the engine integration see it only once its constructor has ended.
class AssetClient final {
public:
    struct Configuration {
        // A place to look for prefetch candidates: a directory below each resource root, used
        // only by a client whose identity occurs in `context` (when not empty).
        struct Directory {
            std::string context;
            std::string directory;
        };
        // A prefetch rule: files of `directories` whose name matches `searchPattern` in full are
        // requested under the name `requestPattern` rewrites them to.
        struct Rule {
            std::string context;
            std::vector<Directory> directories;
            std::string searchPattern;
            std::string requestPattern;
        };

        std::string setupCmd; // absolute, normalised; empty when not configured
        std::string path;     // the server's executable, absolute, normalised; empty: none found
        std::string params;
        std::vector<std::string> prefetchFiles;
        std::vector<Rule> prefetchRules;
        bool launchServer = true;

        static constexpr const char* kFileName = "jit_compiler_config.xml";

        // Looks for the file upwards from the executable's directory, then from the current
        // directory, and loads the first usable one. A file is taken only when it and its
        // directory belong to the user and nobody else may write them; the file taken is logged
        // at INFO. The default configuration when none is found.
        static Configuration discover();
        // Reads one file (an absolute path); false when it cannot be read or parsed, or lacks a
        // server path or parameters.
        static bool load(const std::string& configName, Configuration& configuration);
    };

    // Constructor flags.
    static constexpr std::uint32_t SUPPORTS_FILE_REDIRECTION = 1u << 0;

    // Statuses the client gives itself; any other comes from the server unchanged.
    static constexpr std::uint32_t kStatusQueued = 5;       // queued without waiting
    static constexpr std::uint32_t kStatusNotRequested = 6; // conversion off, server locked, or refused
    static constexpr std::uint32_t kStatusNoAnswer = 8;     // the wait ended without a usable answer

    struct AssetResult {
        std::uint32_t status = 0;
        std::string path;
    };

    // The rendezvous of every thread that waits for the answer to one blocking request. Its
    // fields are written by the pipe thread and read by the waiters under the request mutex. A
    // command's answer leaves status 0.
    struct ClientRequestEvent : SimpleEvent {
        ClientRequestEvent() : SimpleEvent(true) {}
        std::uint32_t status = kStatusNoAnswer;
        std::string resultPath;
        std::int64_t sentTime = 0; // performance-counter ticks: creation, then each send
        std::int32_t waiters = 0;  // threads waiting on it now
    };

    struct RequestKey {
        AssetPipe::ClientRequestType type = AssetPipe::ClientRequestType::ASSET_REQUEST;
        std::string text;
        bool operator==(const RequestKey&) const = default;
    };
    // FNV-1a of the type (8 bytes, sign-extended) and of the text, combined.
    struct RequestKeyHash {
        std::size_t operator()(const RequestKey& key) const;
    };

    // How long the client waits for what others do.
    struct WaitLimits {
        std::uint32_t requestTimeoutMs = 120000;    // one blocking request or command; the command mutex;
                                                    // a connection before READY
        std::uint32_t serverStartTimeoutMs = 30000; // a started server to open its pipe
        std::uint32_t writeTimeoutMs = 10000;       // the server to take one message
        std::uint32_t retryPauseMinMs = 10;         // pauses between failed connection attempts,
        std::uint32_t retryPauseMaxMs = 1000;       // doubling from the first to the last
        std::uint32_t healthyConnectionMs = 1000;   // a connection up this long is healthy without a message
        std::uint32_t setupTimeoutMs = 600000;      // the setup program run before the server starts
        // A server that takes no connection now, to take one.
        std::uint32_t pipeBusyTimeoutMs = AssetPipe::kPipeBusyTimeoutMs;
        // The process mutex is waited for as long as its holder may keep it while it starts the
        // server: the setup program's bound and the start bound.
    };

    // What the engine integration installed for one client, held by that client: `remove` takes
    // out the hooks that are still this installation's (never one that another client installed
    // since), while the client still runs; `drain` runs once the client answers nothing any more
    // (its thread has ended and every waiter is released) and returns when no call through the
    // hooks still uses the client, so that a call let through just before `remove` never reaches
    // a freed client. The installation is destroyed after `drain`.
    class Installation {
    public:
        virtual ~Installation() = default;
        virtual void remove() = 0;
        virtual void drain() = 0;
    };
    // The engine integration, installed by `make` in a client whose pipe thread runs, once the
    // client is whole; the library that connects clients to the engine sets it (this one cannot
    // call it). `install` may answer null: nothing installed.
    struct Integration {
        std::unique_ptr<Installation> (*install)(AssetClient& client) = nullptr;
    };
    static void setIntegration(const Integration& integration);

    using VariableResolver = std::function<std::string(std::string_view)>;

    // Makes a client; once it is whole it joins the registry of clients (it is then the
    // registered one) and, when its pipe thread runs, gets the engine integration's hooks.
    static std::unique_ptr<AssetClient> make(IResourcePaths* resourcePaths, std::string_view identity,
                                             std::string contentRealm, std::uint32_t flags,
                                             const Configuration& configuration);
    static std::unique_ptr<AssetClient> make(IResourcePaths* resourcePaths, std::string_view identity,
                                             std::string contentRealm, std::uint32_t flags,
                                             const Configuration& configuration, const WaitLimits& limits);
    // Leaves the registry and removes its hooks first, then ends its thread and waits for every
    // other thread to leave it.
    ~AssetClient();
    AssetClient(const AssetClient&) = delete;
    AssetClient& operator=(const AssetClient&) = delete;

    // Asks for the asset `name` (normalised). Returns at once when conversion is off or the
    // server locked (6) or when not blocking (5); otherwise waits for the server's answer.
    AssetResult requestAsset(std::string_view name, bool blocking);
    // Queues one request and, when it is blocking, waits (at most the request time-out) for its
    // answer; callers asking for the same thing share one wait.
    AssetResult sendRequest(const AssetPipe::ClientRequest& request);
    // Sends one command (not ASSET_REQUEST) holding the server's command mutex, and waits for its
    // answer: true once the server has answered it; false when conversion is off, the mutex or
    // the answer did not come within the request time-out, or the client is being destroyed.
    bool sendCommand(AssetPipe::ClientRequestType messageType);
    // Nested locking: the first lock sends LOCK, the last unlock sends UNLOCK. Both return once
    // the server has answered; calls of several threads run one after another. `lock` says
    // whether the server is locked for the caller: false (and nothing to unlock) when the first
    // LOCK was not answered. An unlock without a lock does nothing.
    bool lock();
    void unlock();
    // Waits until requests can flow, then sends READY.
    void sendReady();
    void identify(std::string_view identity);
    // Requests the configuration's prefetch assets, once.
    void prefetchAssets();
    void addVariableResolver(VariableResolver resolver);
    // Replaces {name} placeholders that a resolver answers.
    void expandVariables(std::string& text) const;
    std::vector<AssetUpdate> takeAssetUpdates();
    // The path to read for `path`: the server's answer when this thread's reads are converted.
    std::string resolveAssetPath(std::string_view path);

    bool isConversionDisabled() const { return conversionDisabled_.load(); }
    bool isLocked() const { return locked_.load(); }
    std::uint32_t getFlags() const { return flags_; }
    const Configuration& getConfiguration() const { return configuration_; }
    void disableConversion();
    void logTimings() const;

    // The pipe identity of this client's server.
    std::u16string generatePipeId() const;
    // The pipe identity of the server of `configuration` and `contentRealm`: "ReduvIruridar" and
    // 16 upper-case hexadecimal digits of a hash of the lower-cased server path without its
    // extension, ":" and the realm.
    static std::u16string generatePipeId(const Configuration& configuration, std::string_view contentRealm);

    // What a borrower of the client keeps in place of a pointer to it: counted, it outlives the
    // client. A call through it (a Use) holds the client for as long as it lasts; the client's
    // destructor first refuses new uses and waits for those in progress (they end promptly, as the
    // client's waits are cut short), so a use never reaches a client that is going, and a use
    // after it has gone finds nothing and does nothing.
    class Link {
    public:
        class Use {
        public:
            explicit Use(Link& link);
            ~Use();
            Use(const Use&) = delete;
            Use& operator=(const Use&) = delete;
            // Null when the client is going or gone.
            AssetClient* operator->() const { return client_; }
            explicit operator bool() const { return client_ != nullptr; }

        private:
            Link& link_;
            AssetClient* client_;
        };

        explicit Link(AssetClient& client) : client_(&client) {}

    private:
        friend class AssetClient;
        // Refuses new uses and waits until none is in progress.
        void close();

        std::mutex mutex_;
        std::condition_variable idle_;
        AssetClient* client_;
        int uses_ = 0;
    };
    // This client's link.
    const std::shared_ptr<Link>& link() const { return link_; }

    // The link of the most recently made client that still exists, or null.
    static std::shared_ptr<Link> registeredLink();
    // Which client that is, for comparisons only (it may go at any moment); null when none.
    static const void* registeredClient();

    // Whether file reads of the calling thread may be converted (on for every thread at first).
    static void setThreadConversionEnabled(bool enabled);
    static bool isThreadConversionEnabled();

private:
    friend struct AssetClientProbe; // the tests and the message harness

    AssetClient(IResourcePaths* resourcePaths, std::string_view identity, std::string contentRealm, std::uint32_t flags,
                const Configuration& configuration, const WaitLimits& limits);
    // The step of `make` after the constructor: joins the registry, then installs the integration.
    void join();

    // Time counters that a blocking request adds to before its waiting thread lets go of the
    // client, so that a client destroyed meanwhile is never touched afterwards.
    struct Accounting {
        std::uint64_t start = 0;
        std::atomic<std::uint64_t>* ticks = nullptr;
        std::atomic<std::uint32_t>* count = nullptr;
    };
    AssetResult sendRequest(const AssetPipe::ClientRequest& request, const Accounting& accounting);
    // One thread's turn at lock() or unlock(), its command included: lock and unlock calls of
    // several threads run one after another. The turn is waited for as long as another call may
    // take; it is not had when that runs out or the client is being destroyed.
    class LockCallTurn;
    bool takeLockCallTurn();

    using PendingRequests = std::unordered_map<RequestKey, std::shared_ptr<ClientRequestEvent>, RequestKeyHash>;

    // The pipe thread's one judge of its server's health. A connection is healthy once it has
    // delivered a well-formed message or when it stayed up for `healthyConnectionMs`; anything
    // that reads or connects and breaks sooner is not, whatever bytes it carried. The pause
    // before the next attempt doubles (up to the longest) after every attempt that failed or every
    // connection that ended unhealthy, and is back to the shortest only after a healthy one. The
    // resets of a run (since the last connection that stayed up) are counted, so that their
    // WARNINGs can be thinned.
    class ReconnectBackOff {
    public:
        explicit ReconnectBackOff(const WaitLimits& limits);
        // A new connection, made at `ticks` of the performance counter.
        void connected(std::int64_t ticks);
        // The open connection delivered a well-formed message.
        void delivered() { healthy_ = true; }
        // The open connection ended at `ticks`: the number of this reset in its run (1 for the
        // first after a connection that stayed up).
        std::uint32_t ended(std::int64_t ticks);
        // The pause to take before the next attempt; the one after it is longer unless a healthy
        // connection ends first.
        std::uint32_t nextPauseMs();

        // What the tests read while the pipe thread runs: pauses taken and the longest of them.
        std::atomic<std::uint32_t> pauses{0};
        std::atomic<std::uint32_t> longestPauseMs{0};

    private:
        std::uint32_t shortestMs_;
        std::uint32_t longestMs_;
        std::int64_t healthyTicks_;
        std::uint32_t pauseMs_;
        std::int64_t connectedAt_ = 0;
        bool healthy_ = false;
        std::uint32_t resetsInARow_ = 0;
    };

    // The pipe thread and its connection management.
    void pipeThreadFunc();
    // Serves the open connection until a message has been handled, or until it breaks (then
    // reset), shutdown asks or conversion is off.
    void serveConnection(std::vector<std::uint8_t>& pipeBuffer);
    // False when the connection failed (the user is asked); true when connected, or when no
    // connection is to be made this turn (the server is locked, or another client is still
    // starting it): the thread pauses and tries again.
    bool ensureConnected();
    bool connectOrLaunch(const std::u16string& pipeId);
    void resetConnection(bool final);
    bool connectToPipe(const std::u16string& pipePath);
    // Runs the configured setup program (when there is one, and it exists) and waits for it, then
    // starts the server; the server's process, or an empty one when nothing was started.
    platform::ChildProcess launchDefaultAssetServer();
    bool sendQueuedRequest();
    void requeueOverdueRequests();
    // Hands one message of the server to its waiters; false when it was not a well-formed message.
    bool handlePipeMessage(const void* data, std::size_t size);
    void askAfterFailedConnection();

    IResourcePaths* resourcePaths_ = nullptr;
    std::string identity_;
    std::string contentRealm_;
    Configuration configuration_;
    const WaitLimits limits_;
    // The registration of this client; it leaves the registry first, then is closed.
    const std::shared_ptr<Link> link_;

    // Every wait of the client, and every call that may wait, goes through it (see ClientWaits).
    ClientWaits waits_;

    std::mutex requestMutex_;
    std::deque<AssetPipe::ClientRequest> requestQueue_;
    PendingRequests pendingRequests_;
    bool threadFinished_ = false; // the final reset has run: nothing will answer any more

    std::mutex updatesMutex_;
    std::vector<AssetUpdate> assetUpdates_;
    std::size_t assetUpdateBytes_ = 0; // of the paths in assetUpdates_
    bool updatesOverflowLogged_ = false;

    std::thread pipeThread_;
    SimpleEvent readyEvent_{true};
    platform::WaitableSemaphore requestSemaphore_;
    platform::WaitableEvent shutdownEvent_;
    platform::MessagePipe pipe_;
    platform::NamedMutex commandMutex_;
    platform::NamedMutex processMutex_;

    const std::uint32_t flags_;
    std::mutex lockCallsMutex_;
    std::condition_variable lockCallEnded_;
    bool lockCallUnderWay_ = false; // a thread has the turn (under lockCallsMutex_)
    std::atomic<std::int32_t> lockCount_{0};
    std::atomic<bool> locked_{false};
    std::atomic<bool> conversionDisabled_{false};
    std::atomic<bool> unattended_{false};
    Integration integration_;                    // the integration taken once the pipe thread runs; installed by `join`
    std::unique_ptr<Installation> installation_; // what it installed; removed and drained by the destructor
    std::atomic<std::uint32_t> commandCount_{0};
    std::atomic<std::uint64_t> commandTicks_{0};
    std::atomic<std::uint64_t> assetTicks_{0};
    std::atomic<std::uint32_t> assetCount_{0};
    std::atomic<std::uint32_t> connectAttempts_{0};
    // Pipe thread only (its counters excepted).
    ReconnectBackOff backOff_;
    bool pipeDirectoryReported_ = false;

    std::vector<VariableResolver> variableResolvers_;
    std::mutex logMutex_;
    // The request log's new content, put in place (replacing the last run's) when it is closed.
    std::FILE* requestLog_ = nullptr;
};

} // namespace XJ
