#pragma once
// The executables of the processes running on this computer.
#include <string>
#include <vector>

namespace vantry {

class IRunningPrograms {
  public:
    virtual ~IRunningPrograms() = default;
    // Whether the listing works at all here (decided once, at start-up).
    virtual bool Available() const = 0;
    // The full path of each running process's executable, in the order the system lists them.
    virtual std::vector<std::string> ListRunningPrograms() = 0;
};

// /proc/<pid>/exe of every process. A process that cannot be read (another user's, a kernel
// thread, one that ended meanwhile) is skipped; the " (deleted)" the kernel adds to an
// executable that was removed is not part of its path.
class ProcRunningPrograms final : public IRunningPrograms {
  public:
    // procRoot: where the process folders are (tests give a folder of their own).
    explicit ProcRunningPrograms(std::string procRoot = "/proc");
    bool Available() const override;
    std::vector<std::string> ListRunningPrograms() override;

  private:
    std::string root_;
};

// The path a /proc/<pid>/exe link names: the link text, without the kernel's " (deleted)" mark
// when no file of the marked name exists.
std::string ExecutableFromLink(const std::string& linkText);

}  // namespace vantry
