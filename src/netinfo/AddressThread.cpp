#include "netinfo/AddressThread.h"

#include "core/Server.h"
#include "platform/AgentStream.h"
#include "platform/Dispatcher.h"

namespace vantry {

ClientAddress SplitAddressReply(const std::string& reply) {
    const std::size_t cr = reply.find('\r');
    if (cr == std::string::npos)
        return {reply, reply};
    return {reply.substr(0, cr), reply.substr(cr + 1)};
}

TIPThread::TIPThread(std::string clientName, std::string computerName, TUser& user, TAgentStream* agent,
                     bool viaAgent, AddressEnv env)
    : TIPThread(std::make_shared<State>(State{
          std::move(clientName), std::move(computerName), user, agent, viaAgent, std::move(env), {}, {}})) {}

TIPThread::TIPThread(std::shared_ptr<State> state)
    : Worker([state](Worker& self) { Run(*state, self); }), state_(std::move(state)) {}

void TIPThread::Run(State& s, Worker& self) {
    s.address = s.hostName = kNotKnown;
    if (s.viaAgent) {
        // No stream or no answer: both empty, as the agent gave them.
        const ClientAddress reply = SplitAddressReply(StreamRequest(s.agent, "IPAddress" + s.client));
        s.address = reply.ip;
        s.hostName = reply.hostName;
    } else {
        std::string ip = s.env.Local != nullptr ? s.env.Local->AddressOf(s.client) : std::string();
        if (!ip.empty()) {
            s.address = ip;
            // A stop request (the user's connection ended) gives up on the name, not the address.
            const std::string name = s.env.Names != nullptr
                                         ? s.env.Names->HostNameOf(ip, [&self] { return self.Terminated(); })
                                         : std::string();
            if (!name.empty())
                s.hostName = name;
        }
    }
    // The user's texts are the main thread's; it waits for this worker while draining, so this
    // returns even when the user's connection ends meanwhile.
    s.env.Dispatch.Invoke([&s] {
        s.user.IP = s.address;
        s.user.HostName = s.hostName;
        if (s.env.OnAddress)
            s.env.OnAddress(s.user);
    });
}

TIPThreadFactory::TIPThreadFactory(const ServerChain& servers, AddressEnv env)
    : servers_(servers), env_(std::move(env)) {}

std::unique_ptr<Worker> TIPThreadFactory::Create(const std::string& clientName,
                                                 const std::string& computerName, TUser& user) {
    const ServerNodeT* node = FindServerNode(servers_, computerName);
    TServer* server = node != nullptr ? node->Server.get() : nullptr;
    TAgentStream* agent = server != nullptr ? server->AgentStream.get() : nullptr;
    // A client of another computer is always asked from its agent; this computer's own clients
    // too when this computer is itself watched through the local agent.
    const bool viaAgent = !computerName.empty() || (server != nullptr && server->ViaAgent);
    return std::make_unique<TIPThread>(clientName, computerName, user, agent, viaAgent, env_);
}

}  // namespace vantry
