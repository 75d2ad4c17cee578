/*
 * Finds the IP address behind an SMB client's name by asking smbstatus for its sessions as JSON. A
 * lookup first tries the listing kept from an earlier run and starts the tool only when that one
 * is too old or lacks the client. The session's hostname field is the preferred source, with the
 * machine name as a fallback when it is itself an address. An empty string means that no address
 * was found, whatever the reason.
 */
#include "platform/ClientAddress.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "platform/ProcessRunner.h"
#include "platform/SambaTools.h"

namespace vantry {

namespace {

// inet_pton parses numeric text only, so a host name fails here without a DNS query. The buffer
// has the IPv6 size and so holds either family.
bool IsAddress(int family, const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(family, text.c_str(), buffer) == 1;
}

std::string ChooseConf(std::string given) {
    if (!given.empty())
        return given;
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VANTRY_SMB_CONF"); env != nullptr && *env != '\0')
        return env;
    return "/etc/samba/smb.conf";
}

}  // namespace

std::string AddressFromSambaHostname(std::string_view hostname) {
    int family = 0;
    if (hostname.substr(0, 5) == "ipv4:") {
        family = AF_INET;
    } else if (hostname.substr(0, 5) == "ipv6:") {
        family = AF_INET6;
    } else {
        return {};
    }
    std::string_view rest = hostname.substr(5);
    // The last colon is the one before the port, since IPv6 addresses hold colons themselves:
    // "ipv6:[::1]:445" leaves "[::1]", then "::1". Text without a port gives no address.
    const std::size_t port = rest.rfind(':');
    if (port == std::string_view::npos)
        return {};
    rest = rest.substr(0, port);
    if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    std::string address(rest);
    return IsAddress(family, address) ? address : std::string();
}

std::string AddressInSnapshot(const SmbStatusSnapshot& snapshot, const std::string& client) {
    // Leading backslashes are dropped, so \\PC matches a session of PC; the comparison is exact,
    // case included. A name of backslashes alone finds nothing.
    const std::size_t start = client.find_first_not_of('\\');
    if (start == std::string::npos)
        return {};
    const std::string_view name = std::string_view(client).substr(start);
    for (const SmbSession& s : snapshot.sessions) {
        if (s.remoteMachine != name)
            continue;
        std::string address = AddressFromSambaHostname(s.hostname);
        if (address.empty() &&
            (IsAddress(AF_INET, s.remoteMachine) || IsAddress(AF_INET6, s.remoteMachine))) {
            address = s.remoteMachine;
        }
        // A matching session without a usable address does not end the search, as another one of
        // the same machine may have it.
        if (!address.empty())
            return address;
    }
    return {};
}

SmbStatusAddressSource::SmbStatusAddressSource(IProcessRunner& runner, std::string confPath,
                                               std::chrono::milliseconds timeout, std::string program)
    : runner_(runner),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(timeout),
      program_(program.empty() ? SambaTools::Find().smbstatus : std::move(program)) {}

std::string SmbStatusAddressSource::AddressOf(const std::string& client) {
    // Held while the tool runs, so callers arriving together wait and can then use the fresh
    // listing instead of each starting a run.
    std::lock_guard<std::mutex> lock(mutex_);
    if (have_ && std::chrono::steady_clock::now() - takenAt_ < kReuse) {
        // A listing taken before this client arrived does not know it: only a hit is reused.
        std::string address = AddressInSnapshot(snapshot_, client);
        if (!address.empty())
            return address;
    }
    // Dropped before the run, so that after a failure the next call asks again.
    have_ = false;
    if (program_.empty())
        return {};  // Samba is not installed
    // Fixed arguments only: the client's name is matched in what the tool prints.
    const ProcessResult r = runner_.Run({program_, "-s", conf_, "--json", "-b"}, timeout_);
    if (!r.Ok())
        return {};
    SmbStatusParse parsed = ParseSmbStatusJson(r.out);
    if (parsed.result == SmbStatusParse::Result::Error)
        return {};
    snapshot_ = std::move(parsed.snapshot);
    // The age counts from the end of the run, so a slow run does not shorten the reuse.
    takenAt_ = std::chrono::steady_clock::now();
    have_ = true;
    return AddressInSnapshot(snapshot_, client);
}

}  // namespace vantry
