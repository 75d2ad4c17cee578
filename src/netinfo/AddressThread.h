#pragma once
// Client address resolution: one worker per new user finds the client's IP address and host name
// in the background and stores them on the main thread. A client of this computer is looked up in
// Samba's session data; a client of another computer is asked from that computer's agent.
#include <functional>
#include <memory>
#include <string>

#include "core/ServerList.h"
#include "core/Worker.h"
#include "platform/ClientAddress.h"
#include "platform/HostNameResolver.h"

namespace vantry {

class Dispatcher;
class TAgentStream;
class TUser;

struct ClientAddress {
    std::string ip, hostName;
};

// An "IPAddress" reply: the address before its first CR, the host name after it; without a CR
// the whole reply is both.
ClientAddress SplitAddressReply(const std::string& reply);

struct AddressEnv {
    Dispatcher& Dispatch;
    IClientAddressSource* Local = nullptr;  // null: clients of this computer stay "Not known"
    IHostNameResolver* Names = nullptr;     // null: host names stay "Not known"
    // Runs on the main thread right after the results were stored.
    std::function<void(TUser&)> OnAddress;
};

class TIPThread final : public Worker {
  public:
    // agent: the stream of the computer the client is connected to when it is asked through its
    // agent; null for a client of this computer read directly.
    TIPThread(std::string clientName, std::string computerName, TUser& user, TAgentStream* agent,
              bool viaAgent, AddressEnv env);

    // Read after the worker has finished.
    const std::string& Address() const { return state_->address; }
    const std::string& HostName() const { return state_->hostName; }

  private:
    // Shared with the running body, so nothing it uses goes before the base class joins it.
    struct State {
        std::string client, computer;
        TUser& user;
        TAgentStream* agent;
        bool viaAgent;
        AddressEnv env;
        std::string address, hostName;
    };
    explicit TIPThread(std::shared_ptr<State> state);
    static void Run(State& s, Worker& self);

    std::shared_ptr<State> state_;
};

// Made on the main thread (a new user is made there), so the computer's agent stream is found
// there too and the worker never walks the server list.
class TIPThreadFactory final : public AddressWorkerFactory {
  public:
    TIPThreadFactory(const ServerChain& servers, AddressEnv env);
    std::unique_ptr<Worker> Create(const std::string& clientName, const std::string& computerName,
                                   TUser& user) override;

  private:
    const ServerChain& servers_;
    AddressEnv env_;
};

}  // namespace vantry
