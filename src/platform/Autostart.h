#pragma once
// Starting with the desktop session: an autostart desktop entry in $XDG_CONFIG_HOME/autostart.
#include <optional>
#include <string>

namespace vantry {

// $XDG_CONFIG_HOME/autostart/vantry.desktop.
std::string AutostartEntryPath();

// On: writes the entry for the running executable; off: removes it if present. False when it
// cannot be written or removed (the options dialog then disables its check box).
bool SetRunAtStartup(bool on);

// The program path as one quoted argument of an Exec value, escaped for the desktop entry
// format; nullopt for a path such an entry cannot carry (control characters, invalid UTF-8).
std::optional<std::string> DesktopExecArgument(const std::string& path);

}  // namespace vantry
