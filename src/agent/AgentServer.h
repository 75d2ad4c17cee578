#pragma once
// The agent's listener. Every client connection gets a thread of its own and a source of its own
// (so its result sets are its own).
//
// Safety, a decision of ours beyond what the client relies on (see docs/security.md): a root
// service that can disconnect people trusts nobody by default.
// - The Unix socket answers root and the members of its group only, checked on the peer's own
//   credentials (SO_PEERCRED, SO_PEERGROUPS) besides the socket file's mode. TCP is off unless
//   configured, and then answers the peers of its allow-list only.
// - TCP and the socket have places of their own, so TCP peers can never take a local watcher's
//   place; each peer (a TCP address, a local uid) has at most a few connections and a request
//   rate, beyond which its requests wait for their turn.
// - A new connection must send its first whole block soon; a block once begun must arrive whole
//   within the I/O time-out counted from its first byte; a reply the peer does not take in time
//   ends the connection; a block without its zero byte ends it; an unknown command gets an
//   empty reply.
// - Log lines are limited per peer; what is left out is counted and the count is logged.
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/AgentConfig.h"
#include "agent/PeerLimits.h"
#include "platform/Log.h"
#include "platform/NetSource.h"

namespace vantry {

class IClientAddressSource;
class IHostNameResolver;
class ISecurityLog;

struct AgentServices {
    // A fresh source for each connection (over one shared cache in the real agent).
    std::function<std::unique_ptr<INetSource>()> NewSource;
    IClientAddressSource* Addresses = nullptr;  // shared by every connection; must be thread-safe
    IHostNameResolver* Names = nullptr;
    // Refusals also go here (the journal); null: the log alone.
    ISecurityLog* Security = nullptr;
};

class AgentServer {
  public:
    AgentServer(AgentConfig config, AgentServices services, ILog& log);
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Binds the TCP socket and the Unix socket that the configuration asks for.
    bool Open(std::string* why);
    // Serves until Stop(); then ends every connection and waits for their threads.
    void Run();
    // Any thread, and a signal handler: it only writes one byte to a pipe.
    void Stop();

    int ActiveConnections() const { return activeTcp_.load() + activeLocal_.load(); }
    std::uint64_t SuppressedLogLines() const { return logLimiter_.Suppressed(); }

  private:
    struct Connection {
        int fd = -1;
        bool tcp = false;
        std::string peer;  // for the log: address and port, or uid and pid
        std::string key;   // whose budget: the address, or the uid
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Accept(int listener, bool tcp);
    // True when the local peer on fd may use the agent; *who and *key name it.
    bool LocalPeerAllowed(int fd, std::string* who, std::string* key);
    void Serve(Connection& c);
    void Refuse(const std::string& who, const std::string& key, const std::string& reason, bool tcp);
    // Waits, unless the agent stops first; false when it stops.
    bool Pause(std::chrono::milliseconds time);
    void Reap(bool all);
    void BeginStop();
    // The agent's own lines, and a peer's lines within its log budget.
    void Log(const std::string& text);
    // False when the peer's budget left the line out.
    bool PeerLog(const std::string& key, const std::string& text);
    void WriteLine(const std::string& text);

    AgentConfig config_;
    AgentServices services_;
    ILog& log_;
    std::mutex logMutex_;
    LogLimiter logLimiter_;
    PeerTable peers_;
    long socketGid_ = -1;  // -1: root alone
    int tcp_ = -1;
    int unix_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;  // connections_ and their fds
    std::list<Connection> connections_;
    std::atomic<int> activeTcp_{0}, activeLocal_{0};
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
};

// A text fit for one log line: control bytes and non-ASCII bytes written as \r, \xNN.
std::string PrintableForLog(const std::string& text, std::size_t limit = 200);

// Whose budget a TCP peer spends: its address (IPv4 also when it came as IPv4-mapped IPv6).
std::string PeerAddressKey(const sockaddr* peer);

}  // namespace vantry
