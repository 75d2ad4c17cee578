#pragma once
// The connection to a computer's agent: TCP to the computer's name on the agent's port, or,
// for this computer when Vantry cannot read Samba itself, the local agent's Unix socket.
#include <chrono>
#include <string>

#include "platform/AgentStream.h"

namespace vantry {

struct ServerNodeT;
class Dispatcher;

inline constexpr int kAgentPort = 1234;
inline constexpr const char* kAgentSocketPath = "/run/vantry-agent/agent.sock";

// $VANTRY_AGENT_PORT when it holds a port number, else 1234.
int AgentPort();
// $VANTRY_AGENT_SOCKET when set, else the service's socket.
std::string AgentSocketPath();
// The host to connect to for a computer name: the name without its leading backslashes.
std::string AgentHost(const std::string& computerName);

// Connected, non-blocking sockets, or -1; the connect waits at most `timeout`. The host is a
// numeric address or a name for getaddrinfo; every address it gives is tried in turn.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout);
int ConnectUnix(const std::string& path, std::chrono::milliseconds timeout);

class TcpAgentConnection final : public TSocketAgentStream {
  public:
    TcpAgentConnection(std::string host, int port, AgentTimeouts timeouts = {});
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

  protected:
    int OpenSocket() override;

  private:
    std::string host_;
    int port_;
};

// Why connecting to the local agent's socket failed with errno `error`, and what to do about it
// (the group to join is the socket's own).
std::string AgentSocketFailureText(const std::string& path, int error);

class UnixAgentConnection final : public TSocketAgentStream {
  public:
    explicit UnixAgentConnection(std::string path, AgentTimeouts timeouts = {});

  protected:
    int OpenSocket() override;
    std::string DescribeOpenFailure(int error) const override;

  private:
    std::string path_;
};

// Gives a computer that is queried through its agent its agent connection when it has none (this
// computer only through the socket its context names), and
// opens it, its requests on the main thread letting pending events through by the computer's
// context. One that cannot be opened is kept all the same: its first request fails and marks the
// computer off line, and "Connect to server" reopens it later. A failed request on any thread
// marks the computer off line on the main thread, through the dispatcher. Without openNow the
// new connection is left for its first user to open (Reopen), which may be a worker.
// True when a connection was made here.
bool EnsureAgentConnection(ServerNodeT& node, Dispatcher& dispatch, bool openNow = true);

}  // namespace vantry
