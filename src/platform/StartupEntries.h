#pragma once
// The programs this computer starts by itself, seen as four keys of named values whose data is a
// command line: the machine and the user root, each with its services (enabled systemd units) and
// its programs (XDG autostart entries of the desktop session). The keys keep the names the safe
// store holds.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

class IProcessRunner;

enum class StartupRoot { Machine, User };
enum class StartupKind { Services, Programs };

inline constexpr const char* kRunServicesKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
inline constexpr const char* kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The key path of a kind, without its root: RunServices for services, Run for programs.
const char* StartupKeyPath(StartupKind kind);

struct StartupValue {
    std::string Name;  // desktop file id or unit name
    std::string Data;  // the command line it starts
    bool operator==(const StartupValue&) const = default;
};

struct StartupChange {
    bool Ok = false;
    std::string Reason;  // why it failed; empty when it worked
};

class IStartupEntries {
  public:
    virtual ~IStartupEntries() = default;
    // The values of one key, in a stable order; nullopt when the key cannot be read at all.
    virtual std::optional<std::vector<StartupValue>> ReadKey(StartupRoot root, StartupKind kind) = 0;
    // Stops the value from starting; Ok only when a fresh read no longer lists it.
    virtual StartupChange DeleteValue(StartupRoot root, StartupKind kind, const std::string& name) = 0;

    // The machine's run-once key, run once at the next start and then emptied. Where there is
    // none the two writes fail and nothing is registered.
    virtual bool RunOnceExists() = 0;
    virtual bool DeleteRunOnceValue(const std::string& name) = 0;
    virtual bool WriteRunOnceValue(const std::string& name, const std::string& data) = 0;
};

// Where the real entries are read. Defaults: this machine and the running user.
struct StartupPlaces {
    // $XDG_CONFIG_HOME: the user's autostart folder and user units live below it.
    std::string ConfigHome;
    // $XDG_CONFIG_DIRS in order (default /etc/xdg): the machine's autostart folders.
    std::vector<std::string> ConfigDirs;
    // $XDG_DATA_HOME: the user's own installed user units.
    std::string DataHome;
    // $XDG_CURRENT_DESKTOP split at ':', for OnlyShowIn/NotShowIn.
    std::vector<std::string> CurrentDesktops;
    // $PATH, for TryExec.
    std::string SearchPath;
    // Empty: this machine. Otherwise a tree whose etc/ and usr/ stand for the machine's
    // (systemctl --root).
    std::string SystemRoot;
    // The systemctl command (argv prefix); a test may run it with an environment of its own.
    std::vector<std::string> Systemctl{"systemctl"};
    std::chrono::milliseconds SystemctlTimeout{20000};

    // From this process's environment, for this machine.
    static StartupPlaces FromEnvironment();
};

// XDG autostart entries and enabled systemd units, read from the files themselves (no running
// service manager needed); units are disabled through systemctl.
class LinuxStartupEntries final : public IStartupEntries {
  public:
    LinuxStartupEntries(StartupPlaces places, IProcessRunner& runner);

    std::optional<std::vector<StartupValue>> ReadKey(StartupRoot root, StartupKind kind) override;
    StartupChange DeleteValue(StartupRoot root, StartupKind kind, const std::string& name) override;

    // Linux has no run-once list of commands.
    bool RunOnceExists() override { return false; }
    bool DeleteRunOnceValue(const std::string&) override { return false; }
    bool WriteRunOnceValue(const std::string&, const std::string&) override { return false; }

    const StartupPlaces& Places() const { return places_; }

  private:
    StartupChange DeleteProgram(StartupRoot root, const std::string& name);
    StartupChange DeleteService(StartupRoot root, const std::string& name);

    StartupPlaces places_;
    IProcessRunner& runner_;
};

// Reads through another, changes nothing: every deletion fails.
class ReadOnlyStartupEntries final : public IStartupEntries {
  public:
    explicit ReadOnlyStartupEntries(IStartupEntries& inner) : inner_(inner) {}
    std::optional<std::vector<StartupValue>> ReadKey(StartupRoot root, StartupKind kind) override {
        return inner_.ReadKey(root, kind);
    }
    StartupChange DeleteValue(StartupRoot, StartupKind, const std::string&) override {
        return {false, "this run changes no start-up entry"};
    }
    bool RunOnceExists() override { return inner_.RunOnceExists(); }
    bool DeleteRunOnceValue(const std::string&) override { return false; }
    bool WriteRunOnceValue(const std::string&, const std::string&) override { return false; }

  private:
    IStartupEntries& inner_;
};

// The program a command line's first word names: itself when it holds a '/', else the first
// executable regular file of that name in the ':'-separated search path (only its absolute
// folders: what a session or service manager would start never depends on our working folder);
// empty when there is none.
std::string LookUpProgram(const std::string& word, const std::string& searchPath);

}  // namespace vantry
