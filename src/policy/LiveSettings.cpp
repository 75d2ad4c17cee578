/*
 * Moves the options between the settings store, one OptionValues record and the smaller structs
 * that the tick and the disconnection engine read. Loading fills a fresh record and passes it to
 * SetOptions, the one path that replaces the options, brings the derived structs into step and
 * tells the listeners. Saving writes the current record key by key. Window places, WhoToKick and
 * the password go straight to and from the store, and listeners hear nothing of them.
 */
#include "policy/LiveSettings.h"

#include <algorithm>

namespace vantry {

namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kTrojans = "Trojans";
constexpr const char* kView = "View";

// A value outside the range gives the fallback, not the nearest bound: a Refresh of 70000 becomes
// 1000, not 60000.
int InRangeElseDefault(int value, int low, int high, int fallback) {
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

void LiveSettings::LoadOptions(const std::function<void(bool)>& applyLaunch) {
    // A default-constructed record supplies the fallback for each key, so the defaults are written
    // down only in the header.
    const OptionValues d;
    OptionValues o;
    // Not stored: they keep what the run has.
    o.NetStatEnabled = options_.NetStatEnabled;
    o.NetStatDelay = options_.NetStatDelay;
    // The fallback serves twice: for a key the store cannot supply, and for a number outside the
    // range.
    const auto ranged = [&](const char* key, int low, int high, int fallback) {
        return InRangeElseDefault(store_.ReadInteger(kOptions, key, fallback), low, high, fallback);
    };
    o.Refresh = ranged("Refresh", 1000, 60000, d.Refresh);
    o.Count = ranged("Count", 0, 1000, d.Count);
    o.Idle = ranged("Idle", 0, 59, d.Idle);
    o.MaxNumber = ranged("MaxNumber", 0, 999, d.MaxNumber);
    o.AutoScan = store_.ReadBool(kTrojans, "AutoScan", d.AutoScan);
    // The interval's field brings it into range rather than falling back.
    o.Interval = std::clamp(store_.ReadInteger(kTrojans, "Interval", d.Interval), 5, 60000);
    o.NetBusNetScan = store_.ReadBool(kOptions, "NetBusNetScan", d.NetBusNetScan);
    o.RegCheck = store_.ReadBool(kOptions, "RegCheck", d.RegCheck);
    o.Quake = store_.ReadBool(kOptions, "Quake", d.Quake);
    o.IPC = store_.ReadBool(kOptions, "IPC", d.IPC);
    o.Siren = store_.ReadBool(kOptions, "Siren", d.Siren);
    o.Popup = store_.ReadBool(kOptions, "Popup", d.Popup);
    o.Notify = store_.ReadBool(kOptions, "Notifications", d.Notify);
    o.Launch = store_.ReadBool(kOptions, "Launch", d.Launch);
    o.Whois = store_.ReadBool(kOptions, "Whois", d.Whois);
    o.TraceRoute = store_.ReadBool(kOptions, "TraceRoute", d.TraceRoute);
    // At this point options_ still holds the previous values, so the hook has to use its argument
    // rather than Options().
    if (applyLaunch)
        applyLaunch(o.Launch);
    o.Toolbar = store_.ReadBool(kView, "Toolbar", d.Toolbar);
    o.Statusbar = store_.ReadBool(kView, "Statusbar", d.Statusbar);
    o.Standard = store_.ReadBool(kOptions, "Standard", d.Standard);
    o.IPFilter = store_.ReadBool(kOptions, "IPFilter", d.IPFilter);
    o.SoundFile = store_.ReadString(kOptions, "SoundFile", d.SoundFile);
    o.WhoisServer = store_.ReadString(kOptions, "WhoisServer", d.WhoisServer);
    // The whole record is handed over at once, so listeners run after every key has been read and
    // do not see a half-loaded mixture.
    SetOptions(o);
}

bool LiveSettings::SaveOptions(const std::function<void()>& saveLists) {
    const OptionValues& o = options_;
    bool ok = true;
    const auto integer = [&](const char* section, const char* key, int value) {
        // The write stands to the left of && so that it runs even after an earlier failure; with
        // ok first, short-circuiting would skip every write after the first one that failed.
        ok = store_.WriteInteger(section, key, value) && ok;
    };
    const auto boolean = [&](const char* section, const char* key, bool value) {
        ok = store_.WriteBool(section, key, value) && ok;
    };
    boolean(kTrojans, "AutoScan", o.AutoScan);
    integer(kTrojans, "Interval", o.Interval);
    integer(kOptions, "Refresh", o.Refresh);
    integer(kOptions, "Count", o.Count);
    integer(kOptions, "Idle", o.Idle);
    integer(kOptions, "MaxNumber", o.MaxNumber);
    boolean(kOptions, "Quake", o.Quake);
    boolean(kOptions, "IPC", o.IPC);
    boolean(kOptions, "Siren", o.Siren);
    boolean(kOptions, "Popup", o.Popup);
    boolean(kOptions, "Launch", o.Launch);
    boolean(kOptions, "Standard", o.Standard);
    boolean(kOptions, "IPFilter", o.IPFilter);
    boolean(kView, "Toolbar", o.Toolbar);
    boolean(kView, "Statusbar", o.Statusbar);
    boolean(kOptions, "Whois", o.Whois);
    boolean(kOptions, "TraceRoute", o.TraceRoute);
    boolean(kOptions, "NetBusNetScan", o.NetBusNetScan);
    boolean(kOptions, "RegCheck", o.RegCheck);
    boolean(kOptions, "Notifications", o.Notify);
    // The hook returns nothing, so a failure while writing the lists does not show in this
    // method's result.
    if (saveLists)
        saveLists();
    ok = store_.WriteString(kOptions, "SoundFile", o.SoundFile) && ok;
    ok = store_.WriteString(kOptions, "WhoisServer", o.WhoisServer) && ok;
    return ok;
}

// The derived structs are updated before the listeners run, so a listener that reads Tick() or
// Kick() finds the new values. A listener may call this method again; the inner call then runs
// through all listeners before the outer loop goes on, so such a listener needs a condition that
// ends the recursion.
void LiveSettings::SetOptions(const OptionValues& values) {
    options_ = values;
    Sync();
    // A listener may change the values again; each sees the values as they are when it runs.
    // Copied: a listener may also come or go meanwhile.
    const auto listeners = listeners_;
    // The loop runs over the copy, so a listener removed during it is still called this once, and
    // one added waits for the next change. What a listener captures must therefore outlive the
    // loop.
    for (const auto& [id, listener] : listeners)
        listener();
}

// Ids count up from 0 and are not reused after a removal, so an outdated id cannot remove somebody
// else's listener.
int LiveSettings::AddListener(std::function<void()> listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void LiveSettings::RemoveListener(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// The constructor calls this too, so both structs agree with the defaults before anything is
// loaded. An option that the tick or the engine reads needs its line here, otherwise a change to
// it stays in options_ and does not reach them.
void LiveSettings::Sync() {
    tick_.LogIPC = options_.IPC;
    tick_.Siren = options_.Siren;
    tick_.StandardSound = options_.Standard;
    tick_.SoundFile = options_.SoundFile;
    tick_.PopUp = options_.Popup;
    kick_.Idle = options_.Idle;
    kick_.MaxNumber = options_.MaxNumber;
    kick_.IPFilter = options_.IPFilter;
    kick_.Quake = options_.Quake;
}

// Each of the four numbers falls back on its own, and none is checked against a range.
WindowPlace LiveSettings::LoadPlace(const char* section, const WindowPlace& fallback) const {
    return {store_.ReadInteger(section, "Top", fallback.Top),
            store_.ReadInteger(section, "Left", fallback.Left),
            store_.ReadInteger(section, "Height", fallback.Height),
            store_.ReadInteger(section, "Width", fallback.Width)};
}

// All four writes are tried even when one fails; the result is true only if all succeeded.
bool LiveSettings::SavePlace(const char* section, const WindowPlace& place) {
    bool ok = store_.WriteInteger(section, "Top", place.Top);
    ok = store_.WriteInteger(section, "Left", place.Left) && ok;
    ok = store_.WriteInteger(section, "Height", place.Height) && ok;
    ok = store_.WriteInteger(section, "Width", place.Width) && ok;
    return ok;
}

void LiveSettings::LoadMainWindow() {
    MainWindow = LoadPlace("Window", kMainWindowDefault);
}

bool LiveSettings::SaveMainWindow() {
    return SavePlace("Window", MainWindow);
}

void LiveSettings::LoadKickListWindow() {
    KickListWindow = LoadPlace("KickList", kKickListWindowDefault);
}

bool LiveSettings::SaveKickListWindow() {
    return SavePlace("KickList", KickListWindow);
}

void LiveSettings::LoadKick() {
    const int value = store_.ReadInteger("Kick", "WhoToKick", 2);
    // A missing key and a bad value end at opposite extremes: no key gives 2, which is KickAll in
    // DisconnectMode, while a stored 7 gives 0, KickNobody. The number is only kept here; setting
    // the engine's mode is left to the caller.
    WhoToKick = value >= 0 && value <= 2 ? value : 0;
}

bool LiveSettings::SaveKick() {
    return store_.WriteInteger("Kick", "WhoToKick", WhoToKick);
}

std::string LiveSettings::StoredPassword() const {
    return store_.ReadString("Passwords", "Pass", "");
}

// The text is written as given, so any conversion to the stored form has to happen before the
// call.
bool LiveSettings::SetStoredPassword(const std::string& stored) {
    return store_.WriteString("Passwords", "Pass", stored);
}

}  // namespace vantry
