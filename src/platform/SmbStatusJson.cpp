#include "platform/SmbStatusJson.h"

#include <nlohmann/json.hpp>

namespace vantry {
namespace {

using nlohmann::json;

// A record that does not have the shape smbstatus prints.
struct BadShape {
    std::string what;
};

[[noreturn]] void Bad(std::string what) {
    throw BadShape{std::move(what)};
}

const json& Member(const json& obj, const char* key, const std::string& where) {
    const auto it = obj.find(key);
    if (it == obj.end())
        Bad(where + ": no \"" + key + "\"");
    return *it;
}

const json& Object(const json& v, const std::string& where) {
    if (!v.is_object())
        Bad(where + ": not an object");
    return v;
}

// Samba prints ids as decimal strings; a plain number is taken too.
std::uint64_t IdNumber(const json& v, const std::string& where) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (!v.is_string())
        Bad(where + ": not an id");
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 20)
        Bad(where + ": not an id");
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            Bad(where + ": not an id");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10)
            Bad(where + ": id out of range");
        n = n * 10 + digit;
    }
    return n;
}

std::string IdText(const json& v, const std::string& where) {
    return std::to_string(IdNumber(v, where));
}

std::string IdAt(const json& obj, const char* key, const std::string& where) {
    return IdText(Member(obj, key, where), where + "." + key);
}

// An optional text: "" when absent, an error when of another type.
std::string TextAt(const json& obj, const char* key, const std::string& where) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    if (!it->is_string())
        Bad(where + "." + key + ": not a string");
    return it->get<std::string>();
}

std::string RequiredTextAt(const json& obj, const char* key, const std::string& where) {
    const json& v = Member(obj, key, where);
    if (!v.is_string())
        Bad(where + "." + key + ": not a string");
    return v.get<std::string>();
}

std::int64_t UidAt(const json& obj, const std::string& where) {
    const auto uid = obj.find("uid");
    if (uid == obj.end())
        return -1;
    if (!uid->is_number_integer())
        Bad(where + ".uid: not a number");
    return uid->get<std::int64_t>();
}

void ServerId(const json& obj, const std::string& where, std::string& pid, std::string* uniqueId) {
    const std::string w = where + ".server_id";
    const json& sid = Object(Member(obj, "server_id", where), w);
    pid = IdAt(sid, "pid", w);
    if (uniqueId)
        *uniqueId = IdAt(sid, "unique_id", w);
}

// A listing that may be absent (empty) but, when there, is an object of records.
const json* Listing(const json& top, const char* key) {
    const auto it = top.find(key);
    if (it == top.end() || it->is_null())
        return nullptr;
    return &Object(*it, key);
}

SmbSession ReadSession(const std::string& key, const json& v) {
    const std::string where = "sessions[" + key + "]";
    Object(v, where);
    SmbSession s;
    s.sessionNumber = IdNumber(v.contains("session_id") ? v["session_id"] : json(key), where + ".session_id");
    s.sessionId = std::to_string(s.sessionNumber);
    ServerId(v, where, s.pid, &s.uniqueId);
    s.username = TextAt(v, "username", where);
    s.uid = UidAt(v, where);
    s.remoteMachine = TextAt(v, "remote_machine", where);
    s.hostname = TextAt(v, "hostname", where);
    return s;
}

SmbTcon ReadTcon(const std::string& key, const json& v) {
    const std::string where = "tcons[" + key + "]";
    Object(v, where);
    SmbTcon t;
    t.tconNumber = IdNumber(v.contains("tcon_id") ? v["tcon_id"] : json(key), where + ".tcon_id");
    t.tconId = std::to_string(t.tconNumber);
    t.sessionId = IdAt(v, "session_id", where);
    t.service = RequiredTextAt(v, "service", where);
    t.machine = TextAt(v, "machine", where);
    ServerId(v, where, t.pid, nullptr);
    t.connectedAt = TextAt(v, "connected_at", where);
    t.connectedUs = ParseIsoTimeUs(t.connectedAt);
    return t;
}

void ReadFile(const std::string& path, const json& v, std::vector<SmbOpen>& into) {
    const std::string where = "open_files[" + path + "]";
    Object(v, where);
    const std::string servicePath = RequiredTextAt(v, "service_path", where);
    const std::string filename = TextAt(v, "filename", where);
    const auto opens = v.find("opens");
    if (opens == v.end())
        return;
    Object(*opens, where + ".opens");
    for (const auto& [openKey, o] : opens->items()) {
        const std::string w = where + ".opens[" + openKey + "]";
        Object(o, w);
        SmbOpen op;
        op.path = path;
        op.servicePath = servicePath;
        op.filename = filename;
        ServerId(o, w, op.pid, &op.uniqueId);
        op.username = TextAt(o, "username", w);
        op.uid = UidAt(o, w);
        op.openedAt = TextAt(o, "opened_at", w);
        op.openedUs = ParseIsoTimeUs(op.openedAt);
        into.push_back(std::move(op));
    }
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(std::string_view s, size_t at, size_t n, int& value) {
    if (at + n > s.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::int64_t ParseIsoTimeUs(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
        !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !Digits(s, 11, 2, hour) || s[13] != ':' ||
        !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
        return kNoTime;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return kNoTime;
    size_t at = 19;
    std::int64_t micros = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        int scale = 100000, n = 0;
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
            micros += (s[at] - '0') * scale;
            scale /= 10;
        }
        if (n == 0)
            return kNoTime;
    }
    std::int64_t offsetSecs = 0;
    if (at < s.size()) {
        if (s[at] == 'Z' && at + 1 == s.size()) {
            // UTC
        } else if (s[at] == '+' || s[at] == '-') {
            int oh, om;
            const bool colon = at + 3 < s.size() && s[at + 3] == ':';
            if (!Digits(s, at + 1, 2, oh) || !Digits(s, at + (colon ? 4 : 3), 2, om) ||
                at + (colon ? 6 : 5) != s.size()) {
                return kNoTime;
            }
            offsetSecs = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
        } else {
            return kNoTime;
        }
    }
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetSecs;
    return secs * 1000000 + micros;
}

SmbStatusParse ParseSmbStatusJson(std::string_view text) {
    SmbStatusParse r;
    try {
        const json top = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (top.is_discarded()) {
            r.error = "smbstatus printed no valid JSON";
            return r;
        }
        if (!top.is_object())
            Bad("top level: not an object");
        const json* sessions = Listing(top, "sessions");
        if (!sessions) {
            // What smbstatus prints when it could not read the state at all.
            r.result = SmbStatusParse::Result::NoState;
            return r;
        }
        SmbStatusSnapshot& snap = r.snapshot;
        for (const auto& [key, v] : sessions->items())
            snap.sessions.push_back(ReadSession(key, v));
        if (const json* tcons = Listing(top, "tcons")) {
            for (const auto& [key, v] : tcons->items())
                snap.tcons.push_back(ReadTcon(key, v));
        }
        // Absent until a client has ever connected (locking.tdb not there yet).
        if (const json* files = Listing(top, "open_files")) {
            for (const auto& [key, v] : files->items())
                ReadFile(key, v, snap.opens);
        }
        r.result = SmbStatusParse::Result::Ok;
    } catch (const BadShape& e) {
        r = SmbStatusParse{};
        r.error = "smbstatus JSON " + e.what;
    } catch (const json::exception& e) {
        r = SmbStatusParse{};
        r.error = std::string("smbstatus JSON: ") + e.what();
    }
    return r;
}

}  // namespace vantry
