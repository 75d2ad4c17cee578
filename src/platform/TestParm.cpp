/*
 * Turns testparm's printed configuration into a list of shares and a few [global] values.
 * ParseTestParm walks the lines once, and two variables carry the current section from line to
 * line: inGlobal, and share, which points at the entry being filled. Parameters without a field
 * here are skipped, but a line of unknown shape fails the whole parse, so the caller gets either a
 * full listing or just an error.
 */
#include "platform/TestParm.h"

namespace vantry {
namespace {

// ASCII only, whatever the locale; the bytes of non-ASCII characters in UTF-8 names pass
// unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsTrue(std::string_view v) {
    // testparm writes Yes/No; the other spellings are what smb.conf itself accepts.
    return SameNameNoCase(v, "yes") || SameNameNoCase(v, "true") || v == "1";
}

// Splits the text into lines without their end-of-line characters.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into text, which must outlive them. A closing newline adds no empty line:
    // "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// ok keeps its default of false, and shares read so far are left behind.
TestParmListing Fail(std::string why) {
    TestParmListing r;
    r.error = std::move(why);
    return r;
}

}  // namespace

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

TestParmListing ParseTestParm(std::string_view out) {
    TestParmListing r;
    bool inGlobal = false, sawSection = false;
    // Points into r.shares, where push_back may move the entries, so it is set anew right after
    // each one.
    ShareDefinition* share = nullptr;
    int number = 0;
    for (std::string_view line : Lines(out)) {
        // Blank and comment lines count too, so the number in an error matches testparm's output.
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']') {
                return Fail("testparm line " + std::to_string(number) +
                            ": not a section: " + std::string(line));
            }
            const std::string_view name = line.substr(1, line.size() - 2);
            sawSection = true;
            inGlobal = SameNameNoCase(name, "global");
            share = nullptr;
            if (!inGlobal) {
                r.shares.push_back(ShareDefinition{std::string(name), "", "", false});
                share = &r.shares.back();
            }
            continue;
        }
        const size_t eq = line.find(" = ");
        const bool paramLine = line.front() == '\t' && line.size() > 1;
        // A parameter may have an empty value; then the line ends in " =".
        std::string_view name, value;
        // The first " = " splits, so a value may contain another. In "\tpath = /srv" eq is 5: the
        // name is the 4 characters from 1 and the value starts at 8.
        if (paramLine && eq != std::string_view::npos) {
            name = line.substr(1, eq - 1);
            value = line.substr(eq + 3);
        } else if (paramLine && line.size() > 2 && line.substr(line.size() - 2) == " =") {
            // "\tcomment =" has 10 characters; without the tab and the " =" the name keeps 7. The
            // value stays empty.
            name = line.substr(1, line.size() - 3);
        } else {
            return Fail("testparm line " + std::to_string(number) +
                        ": not a parameter: " + std::string(line));
        }
        if (!sawSection)
            return Fail("testparm line " + std::to_string(number) + ": parameter outside a section");
        if (inGlobal) {
            if (SameNameNoCase(name, "server string"))
                r.serverString = std::string(value);
            else if (SameNameNoCase(name, "lock directory"))
                r.lockDirectory = std::string(value);
            else if (SameNameNoCase(name, "pid directory"))
                r.pidDirectory = std::string(value);
            else if (SameNameNoCase(name, "usershare path"))
                r.usersharePath = std::string(value);
        } else if (SameNameNoCase(name, "path")) {
            // share cannot be null here: a section has been seen, and it is not [global].
            share->path = std::string(value);
        } else if (SameNameNoCase(name, "comment")) {
            share->comment = std::string(value);
        } else if (SameNameNoCase(name, "printable")) {
            share->printable = IsTrue(value);
        }
    }
    if (!sawSection)
        return Fail("testparm printed no sections");
    r.ok = true;
    return r;
}

}  // namespace vantry
