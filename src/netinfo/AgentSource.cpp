#include "netinfo/AgentSource.h"

#include <charconv>

#include "platform/AgentStream.h"
#include "platform/NetString.h"

namespace vantry {

namespace {

constexpr char kCR = '\r';

std::string WithIndex(const char* word, std::int32_t index) {
    return word + std::to_string(index);
}

}  // namespace

std::int32_t AgentSource::Number(const std::string& command) {
    const std::string reply = StreamRequest(stream_, command);
    std::int32_t v = 0;
    const char* end = reply.data() + reply.size();
    auto [p, ec] = std::from_chars(reply.data(), end, v);
    if (ec != std::errc() || p != end)
        return 0;
    return v;
}

NetString AgentSource::Reply(const std::string& command) {
    reply_ = StreamRequest(stream_, command);
    return reply_.c_str();
}

std::string AgentSource::TextOf(NetString s) const {
    if (s == reply_.c_str())
        return reply_;
    return s == nullptr ? std::string() : std::string(s);
}

std::int32_t AgentSource::SharesInit(NetString) {
    return Number("SharesInit");
}

NetString AgentSource::ShareName(std::int32_t i) {
    return Reply(WithIndex("ShareName", i));
}

NetString AgentSource::SharePath(std::int32_t i) {
    return Reply(WithIndex("SharePath", i));
}

NetString AgentSource::ShareRemark(std::int32_t i) {
    Reply(WithIndex("ShareRemark", i));
    if (reply_ == "\r")
        reply_.clear();
    return reply_.c_str();
}

std::uint16_t AgentSource::ShareType(std::int32_t i) {
    return static_cast<std::uint16_t>(Number(WithIndex("ShareType", i)));
}

std::int32_t AgentSource::SharesExit() {
    return Number("SharesExit");
}

std::int32_t AgentSource::ConnectionsInit(NetString, NetString share) {
    return Number("ConnectionsInit" + FromNetString(share));
}

NetString AgentSource::ConnectionName(std::int32_t i) {
    return Reply(WithIndex("ConnectionName", i));
}

NetString AgentSource::ConnectionUserName(std::int32_t i) {
    return Reply(WithIndex("ConnectionUserName", i));
}

std::int32_t AgentSource::ConnectionsExit() {
    return Number("ConnectionsExit");
}

std::int32_t AgentSource::FilesInit(NetString, NetString user, NetString path) {
    return Number("FilesInit" + FromNetString(user) + kCR + FromNetString(path));
}

NetString AgentSource::FilePath(std::int32_t i) {
    return Reply(WithIndex("FilePath", i));
}

NetString AgentSource::FileUser(std::int32_t i) {
    return Reply(WithIndex("FileUser", i));
}

NetString AgentSource::FileShare(std::int32_t i) {
    return Reply(WithIndex("FileShare", i));
}

std::int32_t AgentSource::FilesExit() {
    return Number("FilesExit");
}

std::int32_t AgentSource::SessionsInit(NetString) {
    return Number("SessionsInit");
}

std::int32_t AgentSource::SessionId(std::int32_t i) {
    return Number(WithIndex("SessionId", i));
}

NetString AgentSource::SessionUser(std::int32_t i) {
    return Reply(WithIndex("SessionUser", i));
}

NetString AgentSource::SessionUserName(std::int32_t i) {
    return Reply(WithIndex("SessionUserName", i));
}

std::int32_t AgentSource::SessionsExit() {
    return Number("SessionsExit");
}

std::int32_t AgentSource::KickUser(NetString, NetString client, NetString user, std::int16_t key) {
    return Number("KickUser" + FromNetString(client) + kCR + FromNetString(user) + kCR + std::to_string(key));
}

}  // namespace vantry
