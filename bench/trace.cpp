// bench_trace: the tracer on a real path of three hops (namespaces joined by veth pairs, as the
// tests make them) against the reference tool on the same path, in one run.
//   sudo scripts/netns-run build/bin/bench_trace [--runs N]
// 1. One trace of the three hops, each a process of its own, as a ratio to `traceroute -I -n -q 1`
//    (a raw socket, as root): both pay for starting a process, so the ratio shows the trace.
//    The in-process time of our trace is printed as well.
// 2. The time to give up on a target that never answers, with the 5000 ms wait.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guard/Icmp.h"
#include "platform/IcmpEcho.h"
#include "platform/Paths.h"
#include "support/Topology.h"

using namespace vantry;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One trace in this process; its hop count, -1 on an error.
int TraceOnce(const std::string& host, std::uint32_t timeout) {
    LinuxEchoService echo(EchoMethod::RawSocket);
    TTraceRoute tracer(echo, {});
    tracer.Hostname = host;
    tracer.Timeout = timeout;
    try {
        tracer.Execute();
    } catch (const EICMPError& e) {
        std::fprintf(stderr, "bench_trace: %s\n", e.what());
        return -1;
    }
    return static_cast<int>(tracer.HopList.size());
}

// Wall time of a command run to its end, in ms; negative when it failed.
double TimeCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(127);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = Ms(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--trace-once") == 0) {
        // The first trace of a fresh process, timed from inside it.
        const auto start = Clock::now();
        const int hops = TraceOnce(argv[2], 5000);
        std::printf("%.4f\n", Ms(Clock::now() - start));
        return hops == 3 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0)
        return 0;
    int runs = 21;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));

    vantry::test::Topology topology;
    std::string why;
    if (!topology.Up(why)) {
        std::printf("bench_trace: skipped (%s; run it as root through scripts/netns-run)\n", why.c_str());
        return 0;
    }
    const std::string target = vantry::test::Topology::kTarget;
    const std::string self = ExecutablePath();

    // Warm both up once: the first probe after the links came up is slower.
    TraceOnce(target, 5000);
    TimeCommand({"traceroute", "-I", "-n", "-q", "1", target});

    std::vector<double> ours, reference, inProcess, oursStart, referenceStart, oursCold;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that both see the same conditions.
        const double a = TimeCommand({self, "--trace-once", target});
        oursCold.push_back(std::atof(vantry::test::CommandOutput(self + " --trace-once " + target).c_str()));
        const double b = TimeCommand({"traceroute", "-I", "-n", "-q", "1", target});
        oursStart.push_back(TimeCommand({self, "--start-only"}));
        referenceStart.push_back(TimeCommand({"traceroute", "-V"}));
        if (a < 0 || b < 0) {
            std::printf("bench_trace: a trace failed (ours %.1f, traceroute %.1f)\n", a, b);
            return 1;
        }
        ours.push_back(a);
        reference.push_back(b);
        const auto start = Clock::now();
        TraceOnce(target, 5000);
        inProcess.push_back(Ms(Clock::now() - start));
    }
    const double o = Median(ours), r = Median(reference);
    const double os = Median(oursStart), rs = Median(referenceStart);
    std::printf("three hops, median of %d (each a process of its own):\n", runs);
    std::printf("  ours                        %8.2f ms (of which starting the process %.2f ms)\n", o, os);
    std::printf("  traceroute -I -n -q 1       %8.2f ms (of which starting the process %.2f ms)\n", r, rs);
    std::printf("  ratio of the whole runs     %8.2f   (our binary carries the test libraries)\n", o / r);
    const double cold = Median(oursCold);
    std::printf(
        "  the trace alone: ours %.3f ms (the first trace of a fresh process, timed inside it),\n"
        "  traceroute %.3f ms (its run less its start-up); ratio %.2f (target at most 1.1)\n",
        cold, r - rs, cold / std::max(0.001, r - rs));
    std::printf("  ours, later traces in one process %6.3f ms\n", Median(inProcess));

    if (!topology.Silence("target", true)) {
        std::printf("bench_trace: cannot silence the target (nft)\n");
        return 1;
    }
    const auto start = Clock::now();
    const int hops = TraceOnce(target, 5000);
    const double giveUp = Ms(Clock::now() - start);
    std::printf(
        "target that never answers, 5000 ms wait: gave up after %.2f s with %d hops (target at most 6 s)\n",
        giveUp / 1000.0, hops);
    return 0;
}
