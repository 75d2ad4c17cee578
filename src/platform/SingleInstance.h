#pragma once
// One running copy per executable base name: an flock() on a file in a private runtime folder.
// The lock goes with the process however it ends, so a crash never leaves a stale lock.
#include <string>

namespace vantry {

// The executable's file name without folder and extension, its first character unchanged and
// the rest in lower case ("VANTRY.bin" -> "Vantry").
std::string InstanceName(const std::string& executablePath);

class SingleInstance {
  public:
    // Takes the lock for name in RuntimeFolder().
    explicit SingleInstance(const std::string& name);
    // Takes the lock for name in folder, a private folder.
    SingleInstance(const std::string& folder, const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // This is the only copy.
    bool Acquired() const { return fd_ >= 0; }
    // Not empty when the lock could not be used at all (then no copy is known to run): why.
    const std::string& Error() const { return error_; }

  private:
    void Take(const std::string& folder, const std::string& name);

    int fd_ = -1;
    std::string error_;
};

// The private folder for the lock: $XDG_RUNTIME_DIR when it is set, else /run/user/<uid> when it
// exists, else /tmp/vantry-<uid> (created with mode 0700). The folder must belong to this user
// (run as root: $XDG_RUNTIME_DIR may belong to the user whose folders root works with) and be
// closed to everybody else. Empty, with the reason in error, when there is no such folder. tmp is
// the folder of the last choice (tests name their own).
std::string RuntimeFolder(std::string* error = nullptr, const std::string& tmp = "/tmp");

}  // namespace vantry
