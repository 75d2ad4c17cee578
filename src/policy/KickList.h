#pragma once
// The disconnect list: user names paired with address texts. In mode KickList a connected user
// whose address equals an entry's address is disconnected.
#include <string>
#include <vector>

namespace vantry {

class ConnectionModel;
class IMessageBox;
enum class Page;

struct KickEntry {
    std::string Name;
    std::string Address;
    bool operator==(const KickEntry&) const = default;
};

inline constexpr const char* kNoAddressGiven = "I don't know";

// Letters a to z become A to Z; every other byte stays.
std::string UpperAscii(std::string text);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

class TKickList {
  public:
    std::vector<KickEntry> Entries;

    // Line pairs from the start while two lines remain; a missing file is an empty list.
    void Load(const std::string& path);
    // Two lines an entry, CR LF; written aside and renamed so a crash never tears the file.
    bool Save(const std::string& path) const;

    // Some entry's address equals the text exactly.
    bool IsInKickList(const std::string& ip) const;
    // Every entry of that name (letter case ignored) takes the address. Main thread only.
    void UpdateKickListAddress(const std::string& name, const std::string& ip);

    int Find(const std::string& name) const;  // index, letter case ignored; -1 when absent

    // The user selected in the main window (the current tree on its page, else the former tree).
    void AddSelectedUser(ConnectionModel& model, Page page, IMessageBox& box);
    void RemoveSelectedUser(ConnectionModel& model, Page page, IMessageBox& box);
    // The list window's "Add User": the name is upper-cased, the address taken as typed.
    void AddTyped(const std::string& name, const std::string& address, IMessageBox& box);

    // The list window works on the live list; closing it without OK puts the copy back.
    void BeginEdit();
    void EndEdit(bool accepted);

  private:
    std::vector<KickEntry> saved_;
};

}  // namespace vantry
