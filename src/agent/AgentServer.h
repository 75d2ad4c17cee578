#pragma once
// The agent's listener. Every client connection gets a thread of its own and a source of its own
// (so its result sets are its own), up to a fixed number of connections.
//
// Safety, a decision of ours beyond what the client relies on: the agent answers only peers on
// its allow-list (loopback unless configured), and bad input costs nothing but that connection:
// a refused peer is logged and closed at once, a block without its zero byte ends the connection,
// an unknown command gets an empty reply, a block that stops half-way or a peer that sends
// nothing is dropped after its time-out, a reply the peer does not read in time ends it, and
// connections beyond the cap are closed as they arrive.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/AgentConfig.h"
#include "platform/Log.h"
#include "platform/NetSource.h"

namespace vantry {

class IClientAddressSource;
class IHostNameResolver;

struct AgentServices {
    // A fresh source for each connection.
    std::function<std::unique_ptr<INetSource>()> NewSource;
    IClientAddressSource* Addresses = nullptr;  // shared by every connection; must be thread-safe
    IHostNameResolver* Names = nullptr;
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

    int ActiveConnections() const { return active_.load(); }

  private:
    struct Connection {
        int fd = -1;
        std::string peer;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Accept(int listener, bool tcp);
    void Serve(Connection& c);
    void Reap(bool all);
    void Log(const std::string& text);

    AgentConfig config_;
    AgentServices services_;
    ILog& log_;
    std::mutex logMutex_;
    int tcp_ = -1;
    int unix_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;  // connections_ and their fds
    std::list<Connection> connections_;
    std::atomic<int> active_{0};
};

// A text fit for one log line: control bytes and non-ASCII bytes written as \r, \xNN.
std::string PrintableForLog(const std::string& text, std::size_t limit = 200);

}  // namespace vantry
