/*
 * Builds a routed chain of network namespaces with the ip tool, changes how its nodes answer, and
 * takes it down again. The constructor only picks a name prefix; Up makes the namespaces, links,
 * addresses and routes and waits for the links. After that, Silence and RunIn act inside one node.
 * Each call works out the namespace name from the prefix again, so no list of namespaces is kept.
 * Nearly all work goes through a shell, and its exit codes decide success.
 */
#include "support/Topology.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace vantry::test {

namespace {

// Gives -1 when no child could be started or a signal ended it, which no real exit code (0 to 255)
// can be.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string CommandOutput(const std::string& command, int* exitCode) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (exitCode != nullptr)
            *exitCode = -1;
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Read to the end before pclose: closing early could end a command that still writes with
    // SIGPIPE. Bytes are appended by count, so a zero byte is kept.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

Topology::Topology() {
    // The pid of the scripts/netns-run that started us and a random part: netns-run removes what
    // a killed run leaves behind by this pattern.
    std::random_device random;
    char name[64];
    // With parent pid 4321 and random value 0xbeef the prefix is "vantry-4321-0000beef", and r1's
    // namespace becomes "vantry-4321-0000beefa1".
    std::snprintf(name, sizeof name, "vantry-%d-%08x", static_cast<int>(::getppid()), random());
    prefix_ = name;
}

std::string Topology::Namespace(const std::string& node) const {
    // Hex digits only after the pid, as netns-run's pattern wants.
    const char* tag = node == "r1" ? "a1" : node == "r2" ? "a2" : "a3";
    return prefix_ + tag;
}

int Topology::RunIn(const std::string& node, const std::string& command) const {
    // The command stands between single quotes, so it must contain none itself. The quotes leave
    // variables and pipes to the inner shell, which runs in the namespace.
    return Shell("ip netns exec " + Namespace(node) + " sh -c '" + command + "'");
}

bool Topology::Up(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root";
        return false;
    }
    const std::string r1 = Namespace("r1"), r2 = Namespace("r2"), t = Namespace("target");
    // Set before the first step, so that the destructor also clears a path that failed halfway.
    made_ = true;
    // A c0 left in this namespace would make the link step below fail. Usually there is none, so
    // the result is ignored.
    Shell("ip link del c0 >/dev/null 2>&1");
    const std::string steps[] = {
        "ip netns add " + r1,
        "ip netns add " + r2,
        "ip netns add " + t,
        "ip link set lo up",
        "ip -n " + r1 + " link set lo up",
        "ip -n " + r2 + " link set lo up",
        "ip -n " + t + " link set lo up",
        "ip link add c0 type veth peer name r1a netns " + r1,
        "ip -n " + r1 + " link add r1b type veth peer name r2a netns " + r2,
        "ip -n " + r2 + " link add r2b type veth peer name t0 netns " + t,
        "ip addr add 10.99.1.2/24 dev c0 && ip link set c0 up",
        "ip -n " + r1 + " addr add 10.99.1.1/24 dev r1a && ip -n " + r1 + " link set r1a up",
        "ip -n " + r1 + " addr add 10.99.2.1/24 dev r1b && ip -n " + r1 + " link set r1b up",
        "ip -n " + r2 + " addr add 10.99.2.2/24 dev r2a && ip -n " + r2 + " link set r2a up",
        "ip -n " + r2 + " addr add 10.99.3.1/24 dev r2b && ip -n " + r2 + " link set r2b up",
        "ip -n " + t + " addr add 10.99.3.2/24 dev t0 && ip -n " + t + " link set t0 up",
        "ip route add default via 10.99.1.1",
        "ip -n " + r1 + " route add 10.99.3.0/24 via 10.99.2.2",
        "ip -n " + r2 + " route add 10.99.1.0/24 via 10.99.2.1",
        "ip -n " + t + " route add default via 10.99.3.1",
        "ip netns exec " + r1 + " sysctl -qw net.ipv4.ip_forward=1",
        "ip netns exec " + r2 + " sysctl -qw net.ipv4.ip_forward=1",
    };
    for (const std::string& step : steps) {
        if (Shell(step + " >/dev/null 2>&1") != 0) {
            why = "cannot make the path: " + step;
            return false;
        }
    }
    for (const std::string& ns : {r1, r2, t}) {
        Shell("ip netns exec " + ns + " sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0");
    }
    // A veth end takes up to about a second to be up; a probe sent before is lost.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // awk prints the veth lines of all four namespaces whose state is not UP, so the test succeeds
    // once nothing is printed.
    const std::string check = "test -z \"$( (ip -br link show type veth; ip -n " + r1 +
                              " -br link show type veth; ip -n " + r2 + " -br link show type veth; ip -n " +
                              t + " -br link show type veth) | awk '$2 != \"UP\"')\"";
    while (Shell(check) != 0) {
        if (std::chrono::steady_clock::now() >= end) {
            why = "the links did not come up";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Topology::Silence(const std::string& node, bool silent) {
    const std::string ns = Namespace(node);
    // Deleting the table takes its chain and rule along. It fails when there is no such table, so
    // waking a node that was not silenced gives false.
    if (!silent)
        return Shell("ip netns exec " + ns + " nft delete table inet silent >/dev/null 2>&1") == 0;
    // Its own messages only: what it forwards still goes through.
    const std::string rules =
        "table inet silent {\n"
        "  chain out {\n"
        "    type filter hook output priority 0; policy accept;\n"
        "    icmp type { time-exceeded, destination-unreachable, echo-reply } drop\n"
        "  }\n"
        "}\n";
    return Shell("printf '" + rules + "' | ip netns exec " + ns + " nft -f -") == 0;
}

Topology::~Topology() {
    if (!made_)
        return;
    // A namespace goes in the background: its veth ends could outlive this, so c0 (and with it
    // its peer) goes now.
    Shell("ip link del c0 >/dev/null 2>&1");
    // After a failed Up some of these may not exist, so errors are ignored and the loop goes on.
    for (const char* node : {"r1", "r2", "target"})
        Shell("ip netns del " + Namespace(node) + " >/dev/null 2>&1");
}

}  // namespace vantry::test
