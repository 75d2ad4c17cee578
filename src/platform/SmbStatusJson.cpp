#include "platform/SmbStatusJson.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace vantry {
namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// Where in the listing a record is, for the error text: built only when there is an error.
struct Where {
    const char* listing;
    std::string_view record;
    const std::string_view* open = nullptr;  // the open inside a file record

    std::string Text() const {
        std::string w = listing;
        w.append("[").append(record).append("]");
        if (open)
            w.append(".opens[").append(*open).append("]");
        return w;
    }
};

// A record that does not have the shape smbstatus prints.
struct BadShape {
    std::string what;
};

[[noreturn]] void Bad(std::string what) {
    throw BadShape{std::move(what)};
}
[[noreturn]] void Bad(const Where& w, std::string_view what) {
    Bad(w.Text().append(what));
}

// One field of a record as last met (a later copy of a key wins); absent until met.
struct Field {
    dom::element value;
    bool present = false;
    void Set(dom::element v) {
        value = v;
        present = true;
    }
    Type type() const { return value.type(); }
};

// Samba prints ids as decimal strings; a plain number is taken too. `field` and `key` name it in
// the error text ("<field><key>: not an id").
std::uint64_t IdFromText(std::string_view text, const Where& w, std::string_view field,
                         std::string_view key = {}) {
    const auto bad = [&](const char* what) { Bad(w, std::string(field).append(key).append(what)); };
    if (text.empty() || text.size() > 20)
        bad(": not an id");
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            bad(": not an id");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10)
            bad(": id out of range");
        n = n * 10 + digit;
    }
    return n;
}

std::uint64_t IdNumber(dom::element v, const Where& w, std::string_view field, std::string_view key = {}) {
    switch (v.type()) {
        case Type::UINT64:
            return v.get_uint64().value_unsafe();
        case Type::INT64:
            if (v.get_int64().value_unsafe() < 0)
                break;
            return static_cast<std::uint64_t>(v.get_int64().value_unsafe());
        case Type::STRING:
            return IdFromText(v.get_string().value_unsafe(), w, field, key);
        default:
            break;
    }
    Bad(w, std::string(field).append(key).append(": not an id"));
}

void AssignNumber(std::string& out, std::uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.assign(digits, static_cast<std::size_t>(end - digits));
}

// A required id inside "server_id" ("pid", "unique_id") as its decimal text.
void IdText(std::string& out, const Field& f, const Where& w, const char* key) {
    if (!f.present)
        Bad(w, std::string(".server_id: no \"").append(key).append("\""));
    AssignNumber(out, IdNumber(f.value, w, ".server_id.", key));
}

// A text field: "" when absent or null (unless required), an error when of another type.
std::string_view TextOf(const Field& f, const Where& w, const char* key, bool required = false) {
    if (!f.present) {
        if (required)
            Bad(w, std::string(": no \"").append(key).append("\""));
        return {};
    }
    if (f.type() == Type::STRING)
        return f.value.get_string().value_unsafe();
    if (f.type() != Type::NULL_VALUE || required)
        Bad(w, std::string(".").append(key).append(": not a string"));
    return {};
}

std::int64_t Uid(const Field& f, const Where& w) {
    if (!f.present)
        return -1;
    if (f.type() == Type::INT64)
        return f.value.get_int64().value_unsafe();
    if (f.type() == Type::UINT64 &&
        f.value.get_uint64().value_unsafe() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(f.value.get_uint64().value_unsafe());
    Bad(w, ".uid: not a number");
}

// The members of an object (one the caller has checked is one).
dom::object Members(dom::element e) {
    dom::object o;
    if (e.get_object().get(o) != simdjson::SUCCESS)
        Bad("an object expected");  // not reached: every caller looked at the type first
    return o;
}

// The next record of a list, reusing the one a previous read left there.
template <class T>
T& Next(std::vector<T>& list, std::size_t& used) {
    if (used == list.size())
        list.emplace_back();
    return list[used++];
}

enum class Kind { Sessions, Tcons, Files };

const char* KindName(Kind k) {
    return k == Kind::Sessions ? "sessions" : k == Kind::Tcons ? "tcons" : "open_files";
}

// The fields of one record that are read; every other one is passed over.
struct Record {
    Field sessionId, tconId, username, uid, remoteMachine, hostname, service, machine, connectedAt,
        servicePath, filename, openedAt;
    Field pid, uniqueId;  // from "server_id"
    bool hasServerId = false;
};

// Walks the parsed document along the shape smbstatus prints, writing the records into the
// snapshot in place; only the few levels of that shape are ever descended.
class Walk {
  public:
    explicit Walk(SmbStatusSnapshot& into) : snap_(into) {}

    bool sawSessions = false;

    void Document(dom::element top) {
        if (top.type() != Type::OBJECT)
            Bad("top level: not an object");
        for (const dom::key_value_pair kv : Members(top)) {
            Kind kind;
            if (kv.key == "sessions")
                kind = Kind::Sessions;
            else if (kv.key == "tcons")
                kind = Kind::Tcons;
            else if (kv.key == "open_files")
                kind = Kind::Files;
            else
                continue;
            // A listing that is there must be an object; null counts as not there.
            if (kv.value.type() == Type::NULL_VALUE)
                continue;
            if (kv.value.type() != Type::OBJECT)
                Bad(std::string(KindName(kind)) + ": not an object");
            if (kind == Kind::Sessions)
                sawSessions = true;
            for (const dom::key_value_pair entry : Members(kv.value)) {
                const Where w{KindName(kind), entry.key};
                if (entry.value.type() != Type::OBJECT)
                    Bad(w, ": not an object");
                Record r;
                ReadFields(entry.value, w, kind, false, r);
                if (kind == Kind::Sessions)
                    Session(r, w);
                else if (kind == Kind::Tcons)
                    Tcon(r, w);
                else
                    File(entry.value, r, w);
            }
        }
    }

    void End() {
        snap_.sessions.resize(sessions_);
        snap_.tcons.resize(tcons_);
        snap_.opens.resize(opens_);
    }

  private:
    // `open`: an entry of a file record's "opens", which reads fewer fields.
    static void ReadFields(dom::element record, const Where& w, Kind kind, bool open, Record& r) {
        for (const dom::key_value_pair kv : Members(record)) {
            const std::string_view k = kv.key;
            const Type t = kv.value.type();
            if (k == "server_id") {
                if (t != Type::OBJECT)
                    Bad(w, ".server_id: not an object");
                r.hasServerId = true;
                for (const dom::key_value_pair id : Members(kv.value)) {
                    // Only a plain value is taken; anything nested there is passed over.
                    const Type it = id.value.type();
                    if (it == Type::OBJECT || it == Type::ARRAY)
                        continue;
                    if (id.key == "pid")
                        r.pid.Set(id.value);
                    else if (id.key == "unique_id")
                        r.uniqueId.Set(id.value);
                }
                continue;
            }
            if (open) {
                if (k == "username")
                    r.username.Set(kv.value);
                else if (k == "uid")
                    r.uid.Set(kv.value);
                else if (k == "opened_at")
                    r.openedAt.Set(kv.value);
                continue;
            }
            if (k == "opens") {
                // A file's opens must be an object (File reads them); elsewhere only a plain value
                // is out of place.
                if (t != Type::OBJECT && (t != Type::ARRAY || kind == Kind::Files))
                    Bad(w, ".opens: not an object");
                continue;
            }
            Field* f = k == "session_id"       ? &r.sessionId
                       : k == "tcon_id"        ? &r.tconId
                       : k == "username"       ? &r.username
                       : k == "uid"            ? &r.uid
                       : k == "remote_machine" ? &r.remoteMachine
                       : k == "hostname"       ? &r.hostname
                       : k == "service"        ? &r.service
                       : k == "machine"        ? &r.machine
                       : k == "connected_at"   ? &r.connectedAt
                       : k == "service_path"   ? &r.servicePath
                       : k == "filename"       ? &r.filename
                                               : nullptr;
            if (f)
                f->Set(kv.value);
        }
    }

    static void ServerIdOf(const Record& r, const Where& w, std::string& pid, std::string* uniqueId) {
        if (!r.hasServerId)
            Bad(w, ": no \"server_id\"");
        IdText(pid, r.pid, w, "pid");
        if (uniqueId)
            IdText(*uniqueId, r.uniqueId, w, "unique_id");
    }

    // The record's own id, or its key when it names none.
    static std::uint64_t OwnId(const Field& f, const Where& w, std::string_view field) {
        return f.present ? IdNumber(f.value, w, field) : IdFromText(w.record, w, field);
    }

    void Session(const Record& r, const Where& w) {
        SmbSession& s = Next(snap_.sessions, sessions_);
        s.sessionNumber = OwnId(r.sessionId, w, ".session_id");
        AssignNumber(s.sessionId, s.sessionNumber);
        ServerIdOf(r, w, s.pid, &s.uniqueId);
        s.username.assign(TextOf(r.username, w, "username"));
        s.uid = Uid(r.uid, w);
        s.remoteMachine.assign(TextOf(r.remoteMachine, w, "remote_machine"));
        s.hostname.assign(TextOf(r.hostname, w, "hostname"));
    }

    void Tcon(const Record& r, const Where& w) {
        SmbTcon& t = Next(snap_.tcons, tcons_);
        t.tconNumber = OwnId(r.tconId, w, ".tcon_id");
        AssignNumber(t.tconId, t.tconNumber);
        if (!r.sessionId.present)
            Bad(w, ": no \"session_id\"");
        AssignNumber(t.sessionId, IdNumber(r.sessionId.value, w, ".session_id"));
        t.service.assign(TextOf(r.service, w, "service", true));
        t.machine.assign(TextOf(r.machine, w, "machine"));
        ServerIdOf(r, w, t.pid, nullptr);
        t.connectedAt.assign(TextOf(r.connectedAt, w, "connected_at"));
        t.connectedUs = ParseIsoTimeUs(t.connectedAt);
    }

    // A file record: one open of the snapshot for each entry of its "opens" (every such key, in
    // order), each with the file's own fields.
    void File(dom::element record, const Record& r, const Where& w) {
        const std::string_view servicePath = TextOf(r.servicePath, w, "service_path", true);
        const std::string_view filename = TextOf(r.filename, w, "filename");
        for (const dom::key_value_pair field : Members(record)) {
            if (field.key != "opens")
                continue;
            for (const dom::key_value_pair entry : Members(field.value)) {
                if (entry.value.type() != Type::OBJECT)
                    Bad(w, std::string(".opens[").append(entry.key).append("]: not an object"));
                const Where ow{w.listing, w.record, &entry.key};
                Record o;
                ReadFields(entry.value, ow, Kind::Files, true, o);
                SmbOpen& op = Next(snap_.opens, opens_);
                op.path.assign(w.record);
                op.servicePath.assign(servicePath);
                op.filename.assign(filename);
                ServerIdOf(o, ow, op.pid, &op.uniqueId);
                op.username.assign(TextOf(o.username, ow, "username"));
                op.uid = Uid(o.uid, ow);
                op.openedAt.assign(TextOf(o.openedAt, ow, "opened_at"));
                op.openedUs = ParseIsoTimeUs(op.openedAt);
            }
        }
    }

    SmbStatusSnapshot& snap_;
    std::size_t sessions_ = 0, tcons_ = 0, opens_ = 0;
};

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

struct SmbStatusReader::Impl {
    dom::parser parser;
    // The text with the zero padding the parser reads past its end; kept for the next read.
    std::unique_ptr<char[]> padded;
    std::size_t paddedSize = 0;
};

SmbStatusReader::SmbStatusReader() : impl_(std::make_unique<Impl>()) {}
SmbStatusReader::~SmbStatusReader() = default;

SmbStatusParse::Result SmbStatusReader::Read(std::string_view text, SmbStatusSnapshot& into,
                                             std::string& error) {
    error.clear();
    const auto fail = [&](std::string why) {
        into.sessions.clear();
        into.tcons.clear();
        into.opens.clear();
        error = std::move(why);
        return SmbStatusParse::Result::Error;
    };
    Impl& m = *impl_;
    // Grown with some room, so that a listing a little longer than the last needs no new buffer;
    // a much smaller one gives the memory of a big one back.
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (need > m.paddedSize || (m.paddedSize > (1u << 20) && need < m.paddedSize / 4)) {
        m.paddedSize = need + text.size() / 8;
        m.padded = std::make_unique<char[]>(m.paddedSize);
        if (m.parser.capacity() > text.size() * 4 && m.parser.allocate(text.size() + text.size() / 8))
            return fail("smbstatus JSON: out of memory");
    }
    if (!text.empty())
        std::memcpy(m.padded.get(), text.data(), text.size());
    std::memset(m.padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    dom::element top;
    if (m.parser.parse(m.padded.get(), text.size(), false).get(top))
        return fail("smbstatus printed no valid JSON");
    Walk walk(into);
    try {
        walk.Document(top);
    } catch (const BadShape& e) {
        return fail("smbstatus JSON " + e.what);
    }
    if (!walk.sawSessions) {
        // What smbstatus prints when it could not read the state at all.
        into.sessions.clear();
        into.tcons.clear();
        into.opens.clear();
        return SmbStatusParse::Result::NoState;
    }
    walk.End();
    return SmbStatusParse::Result::Ok;
}

SmbStatusParse ParseSmbStatusJson(std::string_view text) {
    SmbStatusParse r;
    SmbStatusReader reader;
    r.result = reader.Read(text, r.snapshot, r.error);
    return r;
}

}  // namespace vantry
