#pragma once
// Every setting of the run with its default and reading rule, loaded from and saved to the
// settings store by the windows that show them. The refresh cycle and the disconnection engine
// hold references to Tick() and Kick() and read them live; SetOptions keeps both in step.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/TickSettings.h"
#include "policy/Kick.h"
#include "policy/SettingsStore.h"

namespace vantry {

struct WindowPlace {
    int Top = 0;
    int Left = 0;
    int Height = 0;
    int Width = 0;
    bool operator==(const WindowPlace&) const = default;
};

inline constexpr WindowPlace kMainWindowDefault{100, 100, 350, 450};
inline constexpr WindowPlace kKickListWindowDefault{202, 245, 291, 333};
inline constexpr const char* kDefaultWhoisServer = "whois.iana.org";

// Sections "Options", "Trojans" and "View": what the options dialog shows.
struct OptionValues {
    int Refresh = 1000;  // ms, 1000..60000 else default
    int Count = 100;     // former users kept, 0..1000 else default
    int Idle = 10;       // minutes, 0..59 else default; 0 = no idle check
    int MaxNumber = 10;  // 0..999 else default; 0 = no check
    bool NetBusNetScan = true;
    bool RegCheck = true;
    bool Quake = false;
    bool IPC = false;
    bool Siren = true;
    bool Popup = true;
    bool Notify = true;  // desktop notifications: our own key "Notifications"
    bool Launch = true;
    bool Whois = true;
    bool TraceRoute = true;
    bool Standard = true;
    bool IPFilter = false;
    std::string SoundFile;
    std::string WhoisServer = kDefaultWhoisServer;
    bool AutoScan = true;   // "Trojans"
    int Interval = 60;      // "Trojans", seconds, clamped to 5..60000
    bool Toolbar = true;    // "View"
    bool Statusbar = true;  // "View"
    // The "Net Status" page's switch and slider: live for the run, never stored.
    bool NetStatEnabled = true;
    int NetStatDelay = 30000;  // ms, 50..60000
    bool operator==(const OptionValues&) const = default;
};

class LiveSettings {
  public:
    explicit LiveSettings(SettingsStore& store) : store_(store) { Sync(); }
    LiveSettings(const LiveSettings&) = delete;
    LiveSettings& operator=(const LiveSettings&) = delete;

    // Reads the options in their load order. applyLaunch runs with "Launch" right after it is
    // read, before "View", so start-with-the-session is brought into line at every start.
    void LoadOptions(const std::function<void(bool launch)>& applyLaunch = {});
    // Writes them in their write order; saveLists runs where the program and IP filter lists
    // are written, before "SoundFile" and "WhoisServer". False when any write failed (all are
    // tried).
    bool SaveOptions(const std::function<void()>& saveLists = {});

    const OptionValues& Options() const { return options_; }
    // Every change reaches the tick's and the engine's settings at once, then the listeners
    // (the options dialog's controls follow the values this way, whoever changed them).
    void SetOptions(const OptionValues& values);
    // The id that RemoveListener takes.
    int AddListener(std::function<void()> listener);
    void RemoveListener(int id);

    const TickSettings& Tick() const { return tick_; }
    const KickSettings& Kick() const { return kick_; }

    // "Window": the main window.
    void LoadMainWindow();
    bool SaveMainWindow();
    WindowPlace MainWindow = kMainWindowDefault;

    // "KickList": the disconnect list window.
    void LoadKickListWindow();
    bool SaveKickListWindow();
    WindowPlace KickListWindow = kKickListWindowDefault;

    // "Kick"/"WhoToKick": missing (or not a number) 2, outside 0..2 → 0.
    void LoadKick();
    bool SaveKick();
    int WhoToKick = 2;

    // "Passwords"/"Pass": the stored form, read afresh at each check, never cached, logged or
    // shown. Empty means none.
    std::string StoredPassword() const;
    bool SetStoredPassword(const std::string& stored);

  private:
    void Sync();
    WindowPlace LoadPlace(const char* section, const WindowPlace& fallback) const;
    bool SavePlace(const char* section, const WindowPlace& place);

    SettingsStore& store_;
    OptionValues options_;
    TickSettings tick_;
    KickSettings kick_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 0;
};

}  // namespace vantry
