/*
 * Serves start-up keys from maps a test fills in, and changes those maps when a value is deleted
 * or written. A missing key reads as nullopt, while a key without values reads as an empty list.
 */
#include "support/FakeStartupEntries.h"

#include <algorithm>

namespace vantry::test {

std::optional<std::vector<StartupValue>> FakeStartupEntries::ReadKey(StartupRoot root, StartupKind kind) {
    ++reads;
    const auto it = keys.find({root, kind});
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

StartupChange FakeStartupEntries::DeleteValue(StartupRoot root, StartupKind kind, const std::string& name) {
    // A refusal goes by name alone, whatever the root and kind, and is given even when the key or
    // value does not exist.
    const auto refused = refuseDelete.find(name);
    if (refused != refuseDelete.end())
        return {false, refused->second};
    const auto it = keys.find({root, kind});
    if (it == keys.end())
        return {false, "no such key"};
    auto& values = it->second;
    const auto found =
        std::find_if(values.begin(), values.end(), [&](const StartupValue& v) { return v.Name == name; });
    if (found == values.end())
        return {false, "no such value"};
    values.erase(found);
    deleted.push_back(name);
    return {true, {}};
}

bool FakeStartupEntries::DeleteRunOnceValue(const std::string& name) {
    // erase returns the number removed, so a missing key and a missing value both give false.
    return runOnce && runOnce->erase(name) > 0;
}

bool FakeStartupEntries::WriteRunOnceValue(const std::string& name, const std::string& data) {
    if (!runOnce)
        return false;
    (*runOnce)[name] = data;
    return true;
}

}  // namespace vantry::test
