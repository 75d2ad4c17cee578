/*
 * Checks and normalises what was entered for a new computer, then adds it to the server list. An
 * empty name is defaulted, the two passwords are compared, and the upper-cased name is looked up
 * before a node is created, so both refusals leave the list as it was. The local computer is kept
 * under the empty name, which makes its typed and defaulted forms meet in one entry.
 */
#include "netinfo/ServerAdd.h"

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <string>
#include <utility>

#include "core/Model.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

constexpr std::size_t kMaxComputerName = 15;

// Computer names are compared in ASCII upper case; other bytes (UTF-8) stay as they are.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

std::string LocalComputerName() {
    // The last byte is kept out of the length given to gethostname and stays zero, so the text is
    // terminated even if the name fills the rest.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    std::string name(buffer);
    if (name.size() > kMaxComputerName)
        name.resize(kMaxComputerName);
    return Upper(std::move(name));
}

std::string DefaultServerName(const std::string& localName) {
    return "\\\\" + localName;
}

AddServerResult AddServer(ComputersEnv& env, std::string name, const std::string& password,
                          const std::string& confirm, const std::string& localName) {
    if (name.empty())
        name = DefaultServerName(localName);
    if (password != confirm) {
        env.Box.Show(BoxKind::Information, "Passwords do not match");
        return AddServerResult::PasswordsDiffer;
    }
    name = Upper(std::move(name));
    // With localName "pc1", a typed "\\Pc1" has become "\\PC1" here, equals the default and is
    // cleared.
    if (name == Upper(DefaultServerName(localName)))
        name.clear();
    if (FindServerNode(env.Model.ServerList, name) != nullptr) {
        env.Box.Show(BoxKind::Information, "Server already in serverlist!");
        return AddServerResult::AlreadyListed;
    }
    // The lookup above must come first, because the name is moved into the new node here.
    ServerNodeT& node = env.Model.AddComputer(std::move(name), password, false);
    if (env.Added)
        env.Added(node);
    if (env.List.Show)
        env.List.Show(SharesTabEnter(env.Model.ServerList));
    ADMINConnect(env, node);
    return AddServerResult::Added;
}

}  // namespace vantry
