#pragma once
// A scripted process runner: the tests say what each command line answers, and read back every
// call. A command line nobody scripted cannot be started (and is recorded like any other).
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ProcessRunner.h"

namespace vantry::test {

class FakeProcessRunner final : public IProcessRunner {
  public:
    struct Call {
        std::vector<std::string> argv;
        std::chrono::milliseconds timeout{0};
    };

    // Answers for exactly this program and these arguments, one per call in order; the last
    // answer stays for the calls after it. Scripting a command line again replaces its answers.
    void Script(const std::vector<std::string>& argv, std::vector<ProcessResult> answers);
    // One answer for every call.
    void Answer(const std::vector<std::string>& argv, ProcessResult answer);
    void Exits(const std::vector<std::string>& argv, int exitCode, std::string out, std::string err = "");
    void TimesOut(const std::vector<std::string>& argv);
    void FailsToStart(const std::vector<std::string>& argv);
    void Forget(const std::vector<std::string>& argv);

    static ProcessResult Exited(int exitCode, std::string out, std::string err = "");

    // Calls whose command line starts with this prefix ({"smbstatus"} counts every smbstatus run).
    int CallCount(const std::vector<std::string>& prefix) const;
    // Calls of exactly this command line.
    int ExactCallCount(const std::vector<std::string>& argv) const;

    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;

    std::vector<Call> calls;
    // Runs after each answer is chosen and may change it: a test's stand-in for the time a run
    // takes (advancing its clock, answering TimedOut past the call's time-out).
    std::function<void(const Call&, ProcessResult&)> onRun;

  private:
    std::map<std::vector<std::string>, std::deque<ProcessResult>> answers_;
};

}  // namespace vantry::test
