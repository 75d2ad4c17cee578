/*
 * Switches the program's start with the desktop session on or off by writing or removing one
 * desktop entry. Switching on turns the running executable's path into an escaped Exec value,
 * makes the folder and replaces the entry atomically. The path is checked as UTF-8 before it is
 * escaped, and a path that cannot be carried stops the work before anything on disk changes.
 */
#include "platform/Autostart.h"

#include <unistd.h>
#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace vantry {

namespace {

// Decodes each sequence instead of only matching byte patterns, because overlong forms and
// surrogates look well formed. C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes.
bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr unsigned int kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast holds the smallest code that needs that many extra bytes: C0 AF decodes to 0x2F,
        // below 0x80, and is refused.
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string AutostartEntryPath() {
    return ConfigHome() + "/autostart/vantry.desktop";
}

std::optional<std::string> DesktopExecArgument(const std::string& path) {
    if (path.empty() || !ValidUtf8(path))
        return std::nullopt;
    // Two layers: inside the double quotes of the Exec grammar '"', '`', '$' and '\' take a
    // backslash; the value as a whole then doubles every backslash (string escapes) and every
    // '%' (field codes).
    std::string quoted = "\"";
    for (const char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        // Runs over the finished quoted text, so backslashes added above are doubled too: a$b%
        // becomes "a\\$b%%", and one backslash in the path ends as four.
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

bool SetRunAtStartup(bool on) {
    const std::string entry = AutostartEntryPath();
    // An entry that is already gone counts as switched off.
    if (!on)
        return ::unlink(entry.c_str()) == 0 || errno == ENOENT;
    const auto exec = DesktopExecArgument(ExecutablePath());
    if (!exec || !MakeFolders(ConfigHome() + "/autostart"))
        return false;
    // Desktop entries are read by the session's own tools: LF line ends as their format asks.
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vantry\n"
        "Comment=Guards the SMB shares of this computer\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomically(entry, text);
}

}  // namespace vantry
