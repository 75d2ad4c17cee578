#pragma once
// The options a refresh tick reads, live: the settings hold them, the tick only reads them.
#include <string>

namespace vantry {

struct TickSettings {
    bool LogIPC = false;        // "Log IPC$"
    bool Siren = true;          // "Sound when new connection"
    bool StandardSound = true;  // built-in siren rather than a custom file
    std::string SoundFile;      // the custom wave file
    bool PopUp = true;          // "Popup window on new connection"
};

}  // namespace vantry
