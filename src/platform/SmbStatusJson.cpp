#include "platform/SmbStatusJson.h"

#include <nlohmann/json.hpp>

#include <utility>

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

// One scalar as the reader met it; objects and arrays in a place of a scalar keep only their kind.
struct Value {
    enum class Kind { Absent, Null, Bool, Int, Uint, Float, String, Object, Array };
    Kind kind = Kind::Absent;
    std::string text;
    std::int64_t i = 0;
    std::uint64_t u = 0;
};

// Samba prints ids as decimal strings; a plain number is taken too.
std::uint64_t IdNumber(const Value& v, const std::string& where) {
    if (v.kind == Value::Kind::Uint)
        return v.u;
    if (v.kind == Value::Kind::Int && v.i >= 0)
        return static_cast<std::uint64_t>(v.i);
    if (v.kind != Value::Kind::String || v.text.empty() || v.text.size() > 20)
        Bad(where + ": not an id");
    std::uint64_t n = 0;
    for (char c : v.text) {
        if (c < '0' || c > '9')
            Bad(where + ": not an id");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10)
            Bad(where + ": id out of range");
        n = n * 10 + digit;
    }
    return n;
}

std::string IdText(const Value& v, const std::string& where, const char* key) {
    if (v.kind == Value::Kind::Absent)
        Bad(where + ": no \"" + key + "\"");
    return std::to_string(IdNumber(v, where + "." + key));
}

// An optional text: "" when absent or null, an error when of another type.
std::string Text(Value& v, const std::string& where, const char* key) {
    if (v.kind == Value::Kind::Absent || v.kind == Value::Kind::Null)
        return {};
    if (v.kind != Value::Kind::String)
        Bad(where + "." + key + ": not a string");
    return std::move(v.text);
}

std::string RequiredText(Value& v, const std::string& where, const char* key) {
    if (v.kind == Value::Kind::Absent)
        Bad(where + ": no \"" + key + "\"");
    if (v.kind != Value::Kind::String)
        Bad(where + "." + key + ": not a string");
    return std::move(v.text);
}

std::int64_t Uid(const Value& v, const std::string& where) {
    if (v.kind == Value::Kind::Absent)
        return -1;
    if (v.kind == Value::Kind::Int)
        return v.i;
    if (v.kind == Value::Kind::Uint && v.u <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.u);
    Bad(where + ".uid: not a number");
}

// The fields a record may have that are read; every other one is skipped unread.
enum class Field {
    None,
    SessionId,
    TconId,
    Username,
    Uid,
    RemoteMachine,
    Hostname,
    Service,
    Machine,
    ConnectedAt,
    ServicePath,
    Filename,
    OpenedAt,
    Pid,
    UniqueId,
    ServerId,
    Opens
};

struct Record {
    std::string key;
    Value sessionId, tconId, username, uid, remoteMachine, hostname, service, machine, connectedAt,
        servicePath, filename, openedAt;
    bool hasServerId = false;
    Value pid, uniqueId;
    bool hasOpens = false;

    Value* Slot(Field f) {
        switch (f) {
            case Field::SessionId:
                return &sessionId;
            case Field::TconId:
                return &tconId;
            case Field::Username:
                return &username;
            case Field::Uid:
                return &uid;
            case Field::RemoteMachine:
                return &remoteMachine;
            case Field::Hostname:
                return &hostname;
            case Field::Service:
                return &service;
            case Field::Machine:
                return &machine;
            case Field::ConnectedAt:
                return &connectedAt;
            case Field::ServicePath:
                return &servicePath;
            case Field::Filename:
                return &filename;
            case Field::OpenedAt:
                return &openedAt;
            case Field::Pid:
                return &pid;
            case Field::UniqueId:
                return &uniqueId;
            default:
                return nullptr;
        }
    }
};

// Reads the listing as it streams by, keeping only what the records above need: no document
// of the whole (16 MB for a thousand busy clients) is ever built.
class Reader final : public json::json_sax_t {
  public:
    explicit Reader(SmbStatusSnapshot& into) : snap_(into) {}

    bool sawSessions = false;
    std::string syntaxError;

    bool null() override { return Scalar(Value{Value::Kind::Null, {}, 0, 0}); }
    bool boolean(bool) override { return Scalar(Value{Value::Kind::Bool, {}, 0, 0}); }
    bool number_integer(number_integer_t v) override { return Scalar(Value{Value::Kind::Int, {}, v, 0}); }
    bool number_unsigned(number_unsigned_t v) override { return Scalar(Value{Value::Kind::Uint, {}, 0, v}); }
    bool number_float(number_float_t, const string_t&) override {
        return Scalar(Value{Value::Kind::Float, {}, 0, 0});
    }
    bool string(string_t& v) override {
        Value value{Value::Kind::String, {}, 0, 0};
        if (Keeps())
            value.text = std::move(v);
        return Scalar(std::move(value));
    }
    bool binary(binary_t&) override { return Scalar(Value{Value::Kind::Bool, {}, 0, 0}); }

    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& k) override {
        Context& c = stack_.back();
        if (c.place == Place::Skip)
            return true;
        c.field = Field::None;
        c.key.clear();
        switch (c.place) {
            case Place::Top:
            case Place::Listing:
            case Place::Opens:
                c.key = std::move(k);
                break;
            case Place::Record:
            case Place::Open:
                c.field = RecordField(k, c.place == Place::Open);
                break;
            case Place::ServerId:
                c.field = k == "pid" ? Field::Pid : k == "unique_id" ? Field::UniqueId : Field::None;
                break;
            case Place::Skip:
                break;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntaxError = e.what();
        return false;
    }

  private:
    enum class Place { Top, Listing, Record, ServerId, Opens, Open, Skip };
    enum class Kind { Sessions, Tcons, Files };
    struct Context {
        Place place = Place::Skip;
        Kind kind = Kind::Sessions;
        std::string key;            // the key just read (top level, listings)
        Field field = Field::None;  // the field just named (records)
        int skipDepth = 0;
    };
    static Context At(Place place, Kind kind = Kind::Sessions) {
        Context c;
        c.place = place;
        c.kind = kind;
        return c;
    }

    static Field RecordField(const std::string& k, bool open) {
        if (k == "server_id")
            return Field::ServerId;
        if (open) {
            return k == "username"    ? Field::Username
                   : k == "uid"       ? Field::Uid
                   : k == "opened_at" ? Field::OpenedAt
                                      : Field::None;
        }
        static const std::pair<const char*, Field> kFields[] = {
            {"session_id", Field::SessionId},
            {"tcon_id", Field::TconId},
            {"username", Field::Username},
            {"uid", Field::Uid},
            {"remote_machine", Field::RemoteMachine},
            {"hostname", Field::Hostname},
            {"service", Field::Service},
            {"machine", Field::Machine},
            {"connected_at", Field::ConnectedAt},
            {"service_path", Field::ServicePath},
            {"filename", Field::Filename},
            {"opens", Field::Opens},
        };
        for (const auto& [name, f] : kFields) {
            if (k == name)
                return f;
        }
        return Field::None;
    }

    // Whether the string about to arrive is one that is kept.
    bool Keeps() const {
        if (stack_.empty())  // a bare string at the top: Scalar refuses it
            return false;
        const Context& c = stack_.back();
        return (c.place == Place::Record || c.place == Place::Open || c.place == Place::ServerId) &&
               c.field != Field::None;
    }

    std::string Where() const {
        std::string w = kind_ == Kind::Sessions ? "sessions" : kind_ == Kind::Tcons ? "tcons" : "open_files";
        w += "[" + record_[0].key + "]";
        if (inOpen_)
            w += ".opens[" + record_[1].key + "]";
        return w;
    }

    bool Scalar(Value v) {
        if (stack_.empty())
            Bad("top level: not an object");
        Context& c = stack_.back();
        switch (c.place) {
            case Place::Skip:
                return true;
            case Place::Top:
                // A listing that is there must be an object; null counts as not there.
                if (v.kind != Value::Kind::Null &&
                    (c.key == "sessions" || c.key == "tcons" || c.key == "open_files"))
                    Bad(c.key + ": not an object");
                return true;
            case Place::Listing:
                Bad(std::string(KindName(c.kind)) + "[" + c.key + "]: not an object");
            case Place::Opens:
                Bad(Where() + ".opens[" + c.key + "]: not an object");
            case Place::Record:
            case Place::Open: {
                if (c.field == Field::ServerId)
                    Bad(Where() + ".server_id: not an object");
                if (c.field == Field::Opens)
                    Bad(Where() + ".opens: not an object");
                Record& r = record_[c.place == Place::Open ? 1 : 0];
                if (Value* slot = r.Slot(c.field))
                    *slot = std::move(v);
                return true;
            }
            case Place::ServerId: {
                Record& r = record_[inOpen_ ? 1 : 0];
                if (Value* slot = r.Slot(c.field))
                    *slot = std::move(v);
                return true;
            }
        }
        return true;
    }

    static const char* KindName(Kind k) {
        return k == Kind::Sessions ? "sessions" : k == Kind::Tcons ? "tcons" : "open_files";
    }

    bool Open(bool object) {
        if (stack_.empty()) {
            if (!object)
                Bad("top level: not an object");
            stack_.push_back(At(Place::Top));
            return true;
        }
        Context& c = stack_.back();
        Context next = At(Place::Skip);
        switch (c.place) {
            case Place::Skip:
                ++c.skipDepth;
                return true;
            case Place::Top: {
                const bool known = c.key == "sessions" || c.key == "tcons" || c.key == "open_files";
                if (!known)
                    break;
                const Kind k = c.key == "sessions" ? Kind::Sessions
                               : c.key == "tcons"  ? Kind::Tcons
                                                   : Kind::Files;
                if (!object)
                    Bad(std::string(KindName(k)) + ": not an object");
                if (k == Kind::Sessions)
                    sawSessions = true;
                kind_ = k;
                next = At(Place::Listing, k);
                break;
            }
            case Place::Listing:
                if (!object)
                    Bad(std::string(KindName(c.kind)) + "[" + c.key + "]: not an object");
                record_[0] = Record{};
                record_[0].key = c.key;
                inOpen_ = false;
                next = At(Place::Record, c.kind);
                break;
            case Place::Record:
            case Place::Open: {
                Record& r = record_[c.place == Place::Open ? 1 : 0];
                if (c.field == Field::ServerId) {
                    if (!object)
                        Bad(Where() + ".server_id: not an object");
                    r.hasServerId = true;
                    next = At(Place::ServerId, c.kind);
                } else if (c.field == Field::Opens && c.place == Place::Record && c.kind == Kind::Files) {
                    if (!object)
                        Bad(Where() + ".opens: not an object");
                    r.hasOpens = true;
                    next = At(Place::Opens, c.kind);
                } else if (Value* slot = r.Slot(c.field)) {
                    // An object or array where a scalar is read: only its kind is kept.
                    slot->kind = object ? Value::Kind::Object : Value::Kind::Array;
                }
                break;
            }
            case Place::Opens:
                if (!object)
                    Bad(Where() + ".opens[" + c.key + "]: not an object");
                record_[1] = Record{};
                record_[1].key = c.key;
                inOpen_ = true;
                next = At(Place::Open, c.kind);
                break;
            case Place::ServerId:
                break;
        }
        stack_.push_back(next);
        return true;
    }

    bool Close() {
        Context& c = stack_.back();
        if (c.place == Place::Skip && c.skipDepth > 0) {
            --c.skipDepth;
            return true;
        }
        const Place place = c.place;
        const Kind kind = c.kind;
        stack_.pop_back();
        if (place == Place::Record)
            Finish(kind);
        else if (place == Place::Open)
            FinishOpen();
        return true;
    }

    void ServerIdOf(Record& r, const std::string& where, std::string& pid, std::string* uniqueId) {
        if (!r.hasServerId)
            Bad(where + ": no \"server_id\"");
        pid = IdText(r.pid, where + ".server_id", "pid");
        if (uniqueId)
            *uniqueId = IdText(r.uniqueId, where + ".server_id", "unique_id");
    }

    void Finish(Kind kind) {
        Record& r = record_[0];
        const std::string where = Where();
        switch (kind) {
            case Kind::Sessions: {
                SmbSession s;
                Value key{Value::Kind::String, r.key, 0, 0};
                s.sessionNumber = IdNumber(r.sessionId.kind != Value::Kind::Absent ? r.sessionId : key,
                                           where + ".session_id");
                s.sessionId = std::to_string(s.sessionNumber);
                ServerIdOf(r, where, s.pid, &s.uniqueId);
                s.username = Text(r.username, where, "username");
                s.uid = Uid(r.uid, where);
                s.remoteMachine = Text(r.remoteMachine, where, "remote_machine");
                s.hostname = Text(r.hostname, where, "hostname");
                snap_.sessions.push_back(std::move(s));
                break;
            }
            case Kind::Tcons: {
                SmbTcon t;
                Value key{Value::Kind::String, r.key, 0, 0};
                t.tconNumber =
                    IdNumber(r.tconId.kind != Value::Kind::Absent ? r.tconId : key, where + ".tcon_id");
                t.tconId = std::to_string(t.tconNumber);
                t.sessionId = IdText(r.sessionId, where, "session_id");
                t.service = RequiredText(r.service, where, "service");
                t.machine = Text(r.machine, where, "machine");
                ServerIdOf(r, where, t.pid, nullptr);
                t.connectedAt = Text(r.connectedAt, where, "connected_at");
                t.connectedUs = ParseIsoTimeUs(t.connectedAt);
                snap_.tcons.push_back(std::move(t));
                break;
            }
            case Kind::Files: {
                // Its opens came before its end: they get the file's fields now.
                const std::string servicePath = RequiredText(r.servicePath, where, "service_path");
                const std::string filename = Text(r.filename, where, "filename");
                for (std::size_t k = fileOpensFrom_; k < snap_.opens.size(); ++k) {
                    snap_.opens[k].path = r.key;
                    snap_.opens[k].servicePath = servicePath;
                    snap_.opens[k].filename = filename;
                }
                fileOpensFrom_ = snap_.opens.size();
                break;
            }
        }
    }

    void FinishOpen() {
        Record& o = record_[1];
        const std::string where = Where();
        SmbOpen op;
        ServerIdOf(o, where, op.pid, &op.uniqueId);
        op.username = Text(o.username, where, "username");
        op.uid = Uid(o.uid, where);
        op.openedAt = Text(o.openedAt, where, "opened_at");
        op.openedUs = ParseIsoTimeUs(op.openedAt);
        snap_.opens.push_back(std::move(op));
        inOpen_ = false;
    }

    SmbStatusSnapshot& snap_;
    std::vector<Context> stack_;
    Record record_[2];  // the record being read, and the open inside a file record
    bool inOpen_ = false;
    Kind kind_ = Kind::Sessions;
    std::size_t fileOpensFrom_ = 0;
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

SmbStatusParse ParseSmbStatusJson(std::string_view text) {
    SmbStatusParse r;
    try {
        Reader reader(r.snapshot);
        const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                        /*strict=*/true);
        if (!ok) {
            r = SmbStatusParse{};
            r.error = "smbstatus printed no valid JSON";
            return r;
        }
        if (!reader.sawSessions) {
            // What smbstatus prints when it could not read the state at all.
            r = SmbStatusParse{};
            r.result = SmbStatusParse::Result::NoState;
            return r;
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
