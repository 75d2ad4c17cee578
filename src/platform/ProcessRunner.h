#pragma once
// Runs a program from an argument vector (never through a shell) and waits a bounded time.
#include <chrono>
#include <string>
#include <vector>

namespace vantry {

struct ProcessResult {
    enum class Outcome { Exited, Signalled, TimedOut, StartFailed };
    Outcome outcome = Outcome::StartFailed;
    int exitCode = -1;  // valid when Exited
    std::string out;    // standard output
    std::string err;    // standard error

    bool Ok() const { return outcome == Outcome::Exited && exitCode == 0; }
};

class IProcessRunner {
  public:
    virtual ~IProcessRunner() = default;
    // argv[0] is looked up in PATH. A program still running at the deadline is killed with
    // its whole process group.
    virtual ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
};

class PosixProcessRunner final : public IProcessRunner {
  public:
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;
};

}  // namespace vantry
