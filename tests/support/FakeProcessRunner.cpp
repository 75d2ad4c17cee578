/*
 * Answers command lines from a table keyed by the whole argument list and logs each call. Exits,
 * TimesOut and FailsToStart go through Answer to Script, which puts a fresh queue in place. Run
 * logs the call, copies an answer from that queue and lets onRun alter the copy; the two counting
 * methods read only the log.
 */
#include "support/FakeProcessRunner.h"

#include <algorithm>

namespace vantry::test {

void FakeProcessRunner::Script(const std::vector<std::string>& argv, std::vector<ProcessResult> answers) {
    answers_[argv] = std::deque<ProcessResult>(answers.begin(), answers.end());
}

void FakeProcessRunner::Answer(const std::vector<std::string>& argv, ProcessResult answer) {
    Script(argv, {std::move(answer)});
}

void FakeProcessRunner::Exits(const std::vector<std::string>& argv, int exitCode, std::string out,
                              std::string err) {
    Answer(argv, Exited(exitCode, std::move(out), std::move(err)));
}

void FakeProcessRunner::TimesOut(const std::vector<std::string>& argv) {
    ProcessResult r;
    r.outcome = ProcessResult::Outcome::TimedOut;
    Answer(argv, r);
}

void FakeProcessRunner::FailsToStart(const std::vector<std::string>& argv) {
    Answer(argv, ProcessResult{});  // outcome StartFailed by default
}

void FakeProcessRunner::Forget(const std::vector<std::string>& argv) {
    answers_.erase(argv);
}

ProcessResult FakeProcessRunner::Exited(int exitCode, std::string out, std::string err) {
    ProcessResult r;
    r.outcome = ProcessResult::Outcome::Exited;
    r.exitCode = exitCode;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

int FakeProcessRunner::CallCount(const std::vector<std::string>& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
        // The size test must come first, because equal reads prefix.size() elements of c.argv. An
        // empty prefix matches every call.
        return c.argv.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.argv.begin());
    }));
}

int FakeProcessRunner::ExactCallCount(const std::vector<std::string>& argv) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.argv == argv; }));
}

ProcessResult FakeProcessRunner::Run(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds timeout) {
    calls.push_back(Call{argv, timeout});
    const auto it = answers_.find(argv);
    ProcessResult r;
    // An empty queue, left by scripting no answers, counts as unscripted: r keeps its defaults.
    if (it != answers_.end() && !it->second.empty()) {
        r = it->second.front();
        // With answers A and B the first call gets A and drops it; B is the last one left, so
        // later calls get B.
        if (it->second.size() > 1)
            it->second.pop_front();
    }
    if (onRun)
        onRun(calls.back(), r);
    return r;
}

}  // namespace vantry::test
