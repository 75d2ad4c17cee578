#pragma once
// The agent's settings: where it listens, whom it answers, and its limits. From a small
// "key = value" file and from command-line flags, the flags winning.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantry {

// One allow-list entry: an address with a prefix length ("127.0.0.0/8", "::1", "10.1.2.3").
struct AllowRule {
    int family = 0;  // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    int prefix = 0;
};

// False (with *why) when the text is not an address with an optional /prefix.
bool ParseAllowRule(const std::string& text, AllowRule& rule, std::string* why = nullptr);
// IPv4 peers that arrive as IPv4-mapped IPv6 addresses are matched as IPv4.
bool Allowed(const std::vector<AllowRule>& rules, const sockaddr* peer);

struct AgentConfig {
    // TCP, for being watched from other computers: off unless an address is given, and then it
    // needs an allow-list (no default: loopback on it would let every local account in).
    std::string listenAddress;
    int port = 1234;
    std::vector<AllowRule> allow;
    // The Unix socket for a Vantry on this computer that is not root; "" for none. Its group
    // decides who may watch (checked on each peer's credentials); without one, root alone.
    std::string socketPath = "/run/vantry-agent/agent.sock";
    std::string socketGroup;
    std::string smbConf;       // "" : $VANTRY_SMB_CONF, else Samba's default
    int maxConnections = 64;   // on each listener: TCP peers never take the socket's places
    int maxPerPeer = 8;        // connections at once of one TCP address or one local uid
    double requestRate = 500;  // requests per second of one peer; more wait for their turn
    std::chrono::milliseconds firstRequestTimeout{10000};   // a new connection's first block
    std::chrono::milliseconds idleTimeout{15 * 60 * 1000};  // between requests
    std::chrono::milliseconds ioTimeout{6000};              // a block from its first byte, and each reply
    std::chrono::milliseconds lookupTimeout{3000};          // reverse look-up for "IPAddress"
    std::chrono::milliseconds snapshotWindow{1000};         // one Samba listing serves every request
    // On standard error: connections, refusals and disconnections of clients by default, and
    // with verbose one line per request besides.
    bool history = true;   // connections and their ends; refusals and kicks are always logged
    bool verbose = false;  // every request with its reply
};

// Reads the file into config: unknown keys and bad values are errors (with the line number).
bool LoadAgentConfigFile(const std::string& path, AgentConfig& config, std::string* why);

// Reads argv into config; the file named by --config is read first, wherever the flag stands.
// False with *why on a bad flag; *help is set for --help.
bool ParseAgentArguments(int argc, const char* const* argv, AgentConfig& config, std::string* why,
                         bool* help);
const char* AgentUsage();

// False (with *why) for settings that cannot work together: TCP without an allow-list, or
// nothing to listen on.
bool CheckAgentConfig(const AgentConfig& config, std::string* why);

}  // namespace vantry
