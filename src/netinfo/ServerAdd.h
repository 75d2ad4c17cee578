#pragma once
// The "Add a server" dialog's rules, over the texts of its three edits.
#include <string>

#include "netinfo/Computers.h"

namespace vantry {

// This computer's name as the system gives it: the host name, upper-cased, at most 15
// characters.
std::string LocalComputerName();

// What the name edit offers: two backslashes and the local computer's name.
std::string DefaultServerName(const std::string& localName);

enum class AddServerResult { Added, PasswordsDiffer, AlreadyListed };

// "OK": an empty name means the local computer, so does its own name with the two backslashes
// in any letter case; differing passwords and a computer already listed are refused with a
// message. A new computer is stored upper-cased, gets its entries and row and is checked at
// once (ADMINConnect).
AddServerResult AddServer(ComputersEnv& env, std::string name, const std::string& password,
                          const std::string& confirm, const std::string& localName = LocalComputerName());

}  // namespace vantry
