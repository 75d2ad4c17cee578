#pragma once
// A path of three hops for trace tests, made of network namespaces joined by veth pairs. The
// calling process's own namespace is the client (tests run inside one of their own, made by
// scripts/netns-run); two routers and a target get namespaces named for this run, removed again
// with the object:
//
//   client c0 10.99.1.2 -- r1a 10.99.1.1 [r1] r1b 10.99.2.1 -- r2a 10.99.2.2 [r2] r2b 10.99.3.1
//                                                             -- t0 10.99.3.2 [target]
//
// The routers send their ICMP errors without rate limits, so back-to-back traces see every hop.
#include <string>

namespace vantry::test {

class Topology {
  public:
    static constexpr const char* kClient = "10.99.1.2";
    static constexpr const char* kR1 = "10.99.1.1";
    static constexpr const char* kR2 = "10.99.2.2";
    static constexpr const char* kTarget = "10.99.3.2";

    Topology();
    ~Topology();
    Topology(const Topology&) = delete;
    Topology& operator=(const Topology&) = delete;

    // False (with the reason) when it could not be made: not root, no namespaces, no veth.
    bool Up(std::string& why);
    // The node (r1, r2, target) sends no ICMP errors and no echo replies any more, or again.
    bool Silence(const std::string& node, bool silent);
    // Runs a shell command line inside a node's namespace; its exit code.
    int RunIn(const std::string& node, const std::string& command) const;
    std::string Namespace(const std::string& node) const;

  private:
    std::string prefix_;
    bool made_ = false;
};

// A shell command line's standard output (and its exit code, when asked for).
std::string CommandOutput(const std::string& command, int* exitCode = nullptr);

}  // namespace vantry::test
