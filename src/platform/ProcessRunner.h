#pragma once
// Runs a program from an argument vector (never through a shell) and waits a bounded time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vantry {

struct ProcessResult {
    // TooMuchOutput: the program printed more than the runner's limit and was killed.
    enum class Outcome { Exited, Signalled, TimedOut, StartFailed, TooMuchOutput };
    Outcome outcome = Outcome::StartFailed;
    int exitCode = -1;  // valid when Exited
    std::string out;    // standard output
    std::string err;    // standard error

    bool Ok() const { return outcome == Outcome::Exited && exitCode == 0; }
};

class IProcessRunner {
  public:
    virtual ~IProcessRunner() = default;
    // argv[0] is looked up in PATH unless it holds a '/'. A program still running at the
    // deadline, or one that prints more than the runner takes, is killed with its whole process
    // group.
    virtual ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
};

class PosixProcessRunner final : public IProcessRunner {
  public:
    // Standard output and error together; far above any listing a tool prints here (a
    // snapshot of 1000 clients holding 15 files each is about 16 MB).
    static constexpr std::size_t kDefaultOutputLimit = 256u << 20;

    explicit PosixProcessRunner(std::size_t outputLimit = kDefaultOutputLimit) : limit_(outputLimit) {}
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;

    // A descriptor that becomes readable when the run of the program ends (-1: none). From then
    // on a program still running, or started later, is ended as at its deadline: the end of the
    // run waits for the reads in flight, and a listing's time-out may be a minute long.
    void SetCancelFd(int fd) { cancelFd_ = fd; }

  private:
    std::size_t limit_;
    std::atomic<int> cancelFd_{-1};
};

}  // namespace vantry
