#pragma once
// Client address resolution: one worker per new user finds the client's IP address and host name
// in the background and stores them on the main thread. A client of this computer is looked up in
// Samba's session data; a client of another computer is asked from that computer's agent.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/ServerList.h"
#include "core/Worker.h"
#include "platform/SmbStatusJson.h"

namespace vantry {

class Dispatcher;
class IProcessRunner;
class TAgentStream;
class TUser;

// Where the IP address of a client of this computer comes from.
class IClientAddressSource {
  public:
    virtual ~IClientAddressSource() = default;
    // The address of the client's session (the session whose client name equals `client`), or ""
    // when there is none. May be called from several workers at once.
    virtual std::string AddressOf(const std::string& client) = 0;
};

// The address part of a session's "hostname" field ("ipv4:IP:PORT", "ipv6:IP:PORT"); "" when the
// field has another form.
std::string AddressFromSambaHostname(std::string_view hostname);
// The address of the first session in the snapshot whose client name is `client`, or "".
std::string AddressInSnapshot(const SmbStatusSnapshot& snapshot, const std::string& client);

// Runs `smbstatus --json -b` itself (never with anything of the client's name), keeping the
// listing a short while: the users that one tick finds all ask at once. A client the kept
// listing does not show is looked for in a fresh one.
class SmbStatusAddressSource final : public IClientAddressSource {
  public:
    static constexpr std::chrono::milliseconds kReuse{1000};
    // confPath "" means $VANTRY_SMB_CONF, else Samba's default; program "" is smbstatus as
    // SambaTools finds it.
    explicit SmbStatusAddressSource(IProcessRunner& runner, std::string confPath = {},
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                    std::string program = {});
    std::string AddressOf(const std::string& client) override;

  private:
    IProcessRunner& runner_;
    std::string conf_;
    std::chrono::milliseconds timeout_;
    std::string program_;
    std::mutex mutex_;
    bool have_ = false;
    std::chrono::steady_clock::time_point takenAt_{};
    SmbStatusSnapshot snapshot_;
};

// The host name of an address by reverse look-up, bounded in time.
class IHostNameResolver {
  public:
    virtual ~IHostNameResolver() = default;
    // The name, or "" when there is none, the look-up fails, the time is up or stop() says so.
    virtual std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) = 0;
};

struct ReverseLookupOptions {
    // The whole look-up ends after this, answered or not: a silent name server must not hold a
    // worker that the main thread may be waiting for.
    std::chrono::milliseconds timeout{3000};
    std::string servers;  // "" the system's; else "IP:port,..." (tests use a server of their own)
    std::string lookups;  // "" the system's order; "f" hosts file, "b" DNS, "fb" both
};

// c-ares: it reads the hosts file and the system's resolver settings, and has a time-out.
class AresHostNameResolver final : public IHostNameResolver {
  public:
    explicit AresHostNameResolver(ReverseLookupOptions options = {});
    std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) override;

  private:
    ReverseLookupOptions options_;
};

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
