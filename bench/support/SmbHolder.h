#pragma once
// Clients of the bench's own that hold a server busy: each is one libsmbclient context from an
// address of its own, with a tree connect on each of several shares and files open on each. The
// library connects once per share, so each share is a connection (an smbd process) of its own.
// A child process of the bench runs a batch of them and keeps them until it is ended.
#include <string>
#include <vector>

namespace vantry::bench {

// The child's command line after its program name: what HoldClients reads.
std::vector<std::string> HolderArguments(const std::string& clientConf, int port, int shares, int files,
                                         const std::vector<std::string>& addresses);

// The child's main: connects every client, prints "ready N" (or "failed: why") on standard
// output, then waits until it is ended. Its clients end with it.
int HoldClients(int argc, char** argv);

}  // namespace vantry::bench
