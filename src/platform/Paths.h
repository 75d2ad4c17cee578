#pragma once
// The program's folders: settings in the per-user configuration folder, data files in the per-user
// data folder, read-only files shipped with the install as a fallback. Every name passed in is one
// of the program's own fixed file names, never text from outside.
#include <string>

#include "Version.h"

namespace vantry {

inline constexpr const char* kSettingsFileName = "Vantry" VANTRY_VERSION_COMPACT ".ini";

// $XDG_CONFIG_HOME (default ~/.config); an unset, empty or relative value is ignored.
std::string ConfigHome();
// $XDG_DATA_HOME (default ~/.local/share), same rule.
std::string DataHome();

// ConfigHome()/vantry, created (0700) when missing; no trailing slash.
std::string SettingsDir();
// SettingsDir()/Vantry25.ini.
std::string SettingsFile();
// DataHome()/vantry, created (0700) when missing; no trailing slash.
std::string ProgramDir();
// ProgramDir()/name.
std::string DataFile(const std::string& name);
// The data folder's copy when it exists, else <exe dir>/../share/vantry/name. For files the
// program only reads (signatures, help, sounds).
std::string ShippedFile(const std::string& name);
// <exe dir>/../share/vantry/name: the install's copy of a file the program ships.
std::string InstalledFile(const std::string& name);

// The running executable's full path (/proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();

// Creates the folder and its missing parents with mode 0700; true when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace vantry
