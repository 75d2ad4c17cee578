#pragma once
// One running copy per executable base name: an flock() on a file in the runtime folder. The lock
// goes with the process however it ends, so a crash never leaves a stale lock.
#include <string>

namespace vantry {

// The executable's file name without folder and extension, its first character unchanged and
// the rest in lower case ("VANTRY.bin" -> "Vantry").
std::string InstanceName(const std::string& executablePath);

class SingleInstance {
  public:
    // Takes the lock for name in folder (the runtime folder); Acquired() tells whether this is
    // the only copy.
    SingleInstance(const std::string& folder, const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool Acquired() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// $XDG_RUNTIME_DIR, else a private folder /tmp/vantry-<uid> created 0700.
std::string RuntimeFolder();

}  // namespace vantry
