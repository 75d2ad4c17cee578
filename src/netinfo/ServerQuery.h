#pragma once
// The information-source operations of a monitored computer. Each goes, at every call, to the
// direct source of the computer's context or, when the computer is reached through its agent,
// to its agent stream (AgentSource).
#include <cstdint>
#include <string>

#include "core/ServerList.h"
#include "platform/NetSource.h"

namespace vantry {

class TServer;

std::int32_t SharesInit(TServer& s, NetString computer);
std::string ShareName(TServer& s, std::int32_t index);
void ShareName(TServer& s, std::int32_t index, std::string& into);
std::string SharePath(TServer& s, std::int32_t index);
void SharePath(TServer& s, std::int32_t index, std::string& into);
std::string ShareRemark(TServer& s, std::int32_t index);
std::uint16_t ShareType(TServer& s, std::int32_t index);
std::int32_t SharesExit(TServer& s);

std::int32_t ConnectionsInit(TServer& s, NetString computer, NetString share);
std::string ConnectionName(TServer& s, std::int32_t index);
void ConnectionName(TServer& s, std::int32_t index, std::string& into);
std::string ConnectionUserName(TServer& s, std::int32_t index);
void ConnectionUserName(TServer& s, std::int32_t index, std::string& into);
std::int32_t ConnectionsExit(TServer& s);

std::int32_t FilesInit(TServer& s, NetString computer, NetString user, NetString path);
std::string FilePath(TServer& s, std::int32_t index);
void FilePath(TServer& s, std::int32_t index, std::string& into);
std::string FileUser(TServer& s, std::int32_t index);
void FileUser(TServer& s, std::int32_t index, std::string& into);
std::string FileShare(TServer& s, std::int32_t index);
void FileShare(TServer& s, std::int32_t index, std::string& into);
std::int32_t FilesExit(TServer& s);

std::int32_t SessionsInit(TServer& s, NetString computer);
std::int32_t SessionId(TServer& s, std::int32_t index);
std::string SessionUser(TServer& s, std::int32_t index);
std::string SessionUserName(TServer& s, std::int32_t index);
std::int32_t SessionsExit(TServer& s);

std::int32_t KickUser(TServer& s, NetString computer, NetString client, NetString user, std::int16_t key);

// The getters with an `into` read the text into a string the caller keeps and reuses.

// Why the computer's last listing answered -kRetry, when its source says; "" otherwise.
std::string LastProblem(TServer& s);

// On the family whose connection entries carry one name only: matches the client name against
// the computer's sessions, may replace it by the session's client computer, and gives the
// account name or "Not known". A failed release throws DiagnosticFailure.
void ResolveConnectionUser(const ServerChain& servers, NetString computer, std::string& clientName,
                           std::string& userName);

}  // namespace vantry
