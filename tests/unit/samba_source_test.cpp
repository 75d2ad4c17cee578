// SambaSource over a scripted process runner: what testparm and smbstatus print turns into the
// listings, and every way those tools fail turns into the right answer. The parsers are tested
// on their own first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SambaSource.h"
#include "platform/SmbStatusJson.h"
#include "platform/TestParm.h"
#include "support/FakeProcessRunner.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- canned tool output --------------------------------------------------------------------------

// smbstatus --json --resolve-uids as measured: alice on docs with readme.txt open, a guest on public.
const char* const kMeasuredJson = R"({
  "timestamp": "2026-12-22T12:38:52.692048+0000",
  "version": "4.17.12-Debian",
  "smb_conf": "/tmp/vantry-smb/smb.conf",
  "sessions": {
    "2206233079": {
      "session_id": "2206233079",
      "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295", "unique_id": "1197508910778529820" },
      "uid": 1001, "gid": 1001,
      "username": "smbalice", "groupname": "smbalice",
      "remote_machine": "127.0.0.1",
      "hostname": "ipv4:127.0.0.1:51194",
      "session_dialect": "SMB3_11",
      "encryption": { "cipher": "-", "degree": "none" },
      "signing":    { "cipher": "AES-128-GMAC", "degree": "partial" }
    },
    "1760039041": {
      "session_id": "1760039041",
      "server_id": { "pid": "1232", "task_id": "0", "vnn": "4294967295",
                     "unique_id": "11731423605577084429" },
      "uid": 65534, "gid": 65534, "username": "nobody", "groupname": "nogroup",
      "remote_machine": "127.0.0.1", "hostname": "ipv4:127.0.0.1:51216",
      "session_dialect": "SMB3_11",
      "encryption": { "cipher": "-", "degree": "none" }, "signing": { "cipher": "-", "degree": "none" }
    }
  },
  "tcons": {
    "263384229": {
      "service": "docs",
      "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295", "unique_id": "1197508910778529820" },
      "tcon_id": "263384229",
      "session_id": "2206233079",
      "machine": "127.0.0.1",
      "connected_at": "2026-12-22T12:38:51.440208+00:00",
      "encryption": { "cipher": "-", "degree": "none" },
      "signing":    { "cipher": "-", "degree": "none" }
    }
  },
  "open_files": {
    "/tmp/vantry-smb/shares/docs/readme.txt": {
      "service_path": "/tmp/vantry-smb/shares/docs",
      "filename": "readme.txt",
      "fileid": { "devid": 65024, "inode": 10953231, "extid": 0 },
      "num_pending_deletes": 0,
      "opens": {
        "1230/5": {
          "server_id": { "pid": "1230", "task_id": "0", "vnn": "4294967295",
                         "unique_id": "1197508910778529820" },
          "username": "smbalice",
          "uid": 1001,
          "share_file_id": "5",
          "sharemode":   { "hex": "0x00000003", "READ": true, "WRITE": true, "DELETE": false, "text": "RW" },
          "access_mask": { "hex": "0x00000003", "READ_DATA": true, "WRITE_DATA": true, "APPEND_DATA": false,
                           "READ_EA": false, "WRITE_EA": false, "EXECUTE": false, "READ_ATTRIBUTES": false,
                           "WRITE_ATTRIBUTES": false, "DELETE_CHILD": false, "DELETE": false,
                           "READ_CONTROL": false, "WRITE_DAC": false, "SYNCHRONIZE": false,
                           "ACCESS_SYSTEM_SECURITY": false, "text": "RW" },
          "caching": { "READ": false, "WRITE": false, "HANDLE": false, "hex": "0x00000000", "text": "" },
          "oplock": {},
          "lease": {},
          "opened_at": "2026-12-22T12:38:51.747417+00:00"
        }
      }
    }
  }
})";

// Builds one `"server_id": {...}` member with no outer braces and no comma, so each caller
// supplies its own separators. ServerId("500", "111") yields pid "500" and unique_id "111", both
// as JSON strings. The unique id matters beyond parsing: the fixture writes the same values into
// the lock folder, and a kick compares the two.
std::string ServerId(const std::string& pid, const std::string& unique) {
    return R"("server_id": {"pid": ")" + pid + R"(", "task_id": "0", "vnn": "4294967295", "unique_id": ")" +
           unique + R"("})";
}

// Two client connections: pid 500 from 127.0.0.2 carries alice (session 10) and bob (session 9),
// both on docs; pid 600 from 127.0.0.3 is a guest on docs and public; pid 700's session is not in
// the snapshot. Ids are chosen so that text order and number order differ.
const std::string kTwoClients =
    R"({
  "sessions": {
    "10":  {"session_id": "10",  )" +
    ServerId("500", "111") + R"(, "username": "alice", "uid": 1001,
            "remote_machine": "127.0.0.2", "hostname": "ipv4:127.0.0.2:40000"},
    "9":   {"session_id": "9",   )" +
    ServerId("500", "111") + R"(, "username": "bob", "uid": 1002,
            "remote_machine": "127.0.0.2", "hostname": "ipv4:127.0.0.2:40000"},
    "300": {"session_id": "300", )" +
    ServerId("600", "222") + R"(, "username": "nobody", "uid": 65534,
            "remote_machine": "127.0.0.3", "hostname": "ipv4:127.0.0.3:40001"}
  },
  "tcons": {
    "20":  {"tcon_id": "20",  "session_id": "10",  "service": "docs", "machine": "127.0.0.2", )" +
    ServerId("500", "111") + R"(, "connected_at": "2026-12-22T12:00:02.000000+00:00"},
    "100": {"tcon_id": "100", "session_id": "9",   "service": "docs", "machine": "127.0.0.2", )" +
    ServerId("500", "111") + R"(, "connected_at": "2026-12-22T13:00:01.000000+01:00"},
    "9":   {"tcon_id": "9",   "session_id": "300", "service": "docs", "machine": "127.0.0.3", )" +
    ServerId("600", "222") + R"(, "connected_at": "2026-12-22T12:00:02.000000+00:00"},
    "55":  {"tcon_id": "55",  "session_id": "777", "service": "public", "machine": "127.0.0.9", )" +
    ServerId("700", "333") + R"(, "connected_at": "2026-12-22T12:00:00.000000+00:00"},
    "56":  {"tcon_id": "56",  "session_id": "300", "service": "IPC$", "machine": "127.0.0.3", )" +
    ServerId("600", "222") + R"(, "connected_at": "2026-12-22T12:00:03.000000+00:00"},
    "57":  {"tcon_id": "57",  "session_id": "300", "service": "public", "machine": "127.0.0.3", )" +
    ServerId("600", "222") + R"(, "connected_at": "2026-12-22T12:00:04.000000+00:00"}
  },
  "open_files": {
    "/srv/docs/a.txt": {"service_path": "/srv/docs", "filename": "a.txt", "opens": {
        "500/1": {)" +
    ServerId("500", "111") + R"(, "username": "alice", "uid": 1001,
                  "opened_at": "2026-12-22T12:00:05.000000+00:00"},
        "600/2": {)" +
    ServerId("600", "222") + R"(, "username": "nobody", "uid": 65534,
                  "opened_at": "2026-12-22T12:00:03.000000+00:00"}}},
    "/srv/docs/b.txt": {"service_path": "/srv/docs", "filename": "b.txt", "opens": {
        "500/3": {)" +
    ServerId("500", "111") + R"(, "username": "bob", "uid": 1002,
                  "opened_at": "2026-12-22T12:00:04.000000+00:00"}}},
    "/srv/public/p.txt": {"service_path": "/srv/public", "filename": "p.txt", "opens": {
        "600/4": {)" +
    ServerId("600", "222") + R"(, "username": "nobody", "uid": 65534,
                  "opened_at": "2026-12-22T12:00:03.000000+00:00"}}}
  }
})";

// testparm -s -v: [global] with every parameter (only the ones read here are shown).
std::string TestParmText(const std::string& lockDir, const std::string& pidDir) {
    // Section headers start at column 0 and parameters with a tab, because the parser takes an
    // unindented parameter for garbage. The text ends in a newline, so tests can append further
    // sections to it. It defines four shares, docs, homes, lp and public, and with IPC$ added by
    // the source that gives the count of 5 that many tests below expect.
    return "# Global parameters\n"
           "[global]\n"
           "\tlock directory = " +
           lockDir +
           "\n"
           "\tpid directory = " +
           pidDir +
           "\n"
           "\tserver string = test server\n"
           "\tidmap config * : backend = tdb\n"
           "\n\n"
           "[docs]\n"
           "\tcomment = Documents\n"
           "\tpath = /srv/docs/\n"
           "\tread only = No\n"
           "\n\n"
           "[homes]\n"
           "\tbrowseable = No\n"
           "\tcomment = Home Directories\n"
           "\n\n"
           "[lp]\n"
           "\tcomment = Printer = queue; \"quoted\"\n"
           "\tpath = /var/spool/samba\n"
           "\tprintable = Yes\n"
           "\n\n"
           "[public]\n"
           "\tpath = /srv/public\n"
           "\tprintable = No\n";
}

// --- the parsers ---------------------------------------------------------------------------------

TEST(TestParmParse, ReadsSectionsParametersAndServerString) {
    // The appended [x] carries `usershare path`, which is a global parameter, to show that a value
    // outside [global] does not reach the global field. It also makes the fifth share; the list
    // keeps the order of the text, so index 1 is homes, 2 is lp and 3 is public.
    const TestParmListing l = ParseTestParm(TestParmText("/l", "/p") + "[x]\n\tusershare path = /no\n");
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.shares.size(), 5u);
    EXPECT_EQ(l.serverString, "test server");
    EXPECT_EQ(l.lockDirectory, "/l");
    EXPECT_EQ(l.pidDirectory, "/p");
    EXPECT_EQ(l.usersharePath, "") << "a global parameter only in [global]";
    const ShareDefinition& lp = l.shares[2];
    EXPECT_EQ(lp.name, "lp");
    EXPECT_EQ(lp.comment, "Printer = queue; \"quoted\"") << "split at the first \" = \" only";
    EXPECT_TRUE(lp.printable);
    EXPECT_EQ(l.shares[1].path, "") << "[homes] has no path";
    EXPECT_FALSE(l.shares[3].printable);
}

// Text that is unusual but legal must parse without an error and without stray characters in names
// or values. Were the \r of a Windows line end kept, "[a]\r" would not end in a bracket and the
// comment of [a] would not be empty.
TEST(TestParmParse, AcceptsOddButValidText) {
    // Windows line ends, an empty value, a share without parameters, no server string.
    const TestParmListing l = ParseTestParm("[global]\r\n\tworkgroup = X\r\n[a]\r\n\tcomment =\r\n[b]\r\n");
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.shares.size(), 2u);
    // The line is "comment =" with nothing after the equals sign, so the usual " = " separator is
    // not there in full. It still has to be read as an empty value and not rejected like "path is
    // /srv".
    EXPECT_EQ(l.shares[0].comment, "");
    EXPECT_EQ(l.shares[1].name, "b");
    // No server string is kept apart from an empty one by the optional. The difference shows in
    // the IPC$ remark, which is "IPC Service (test server)" with a value and plain "IPC Service"
    // without.
    EXPECT_FALSE(l.serverString.has_value());
}

// Each text must be refused as a whole. A half-read configuration would otherwise look like a
// server with fewer shares, and the caller could not tell the two apart.
TEST(TestParmParse, GarbageIsAnErrorNotAGuess) {
    const std::vector<std::string> garbage = {
        "",
        "Load smb config files from /etc/samba/smb.conf\n",
        "\tpath = /srv\n[docs]\n",  // a parameter before any section
        "[docs\n\tpath = /srv\n",
        "[]\n",
        "[docs]\npath = /srv\n",  // not indented
        "[docs]\n\tpath is /srv\n",
        std::string("[docs]\n\t\0\x01\xff", 9),
    };
    for (const auto& text : garbage) {
        const TestParmListing l = ParseTestParm(text);
        // The three checks belong together: not ok, a reason given, and no shares. In
        // "[docs]\n\tpath is /srv\n" the section header has already been read when the bad line
        // comes, so the parser has to drop what it had collected so far.
        EXPECT_FALSE(l.ok) << "accepted: " << text;
        EXPECT_FALSE(l.error.empty());
        EXPECT_TRUE(l.shares.empty());
    }
}

// Checks the fields the source relies on, one by one, against real tool output. The sample has two
// sessions but one tree connect and one open file, which shows that the three listings are
// independent and that a session may have neither of the others.
TEST(SmbStatusParse, ReadsTheMeasuredSample) {
    const SmbStatusParse p = ParseSmbStatusJson(kMeasuredJson);
    ASSERT_EQ(p.result, SmbStatusParse::Result::Ok) << p.error;
    const SmbStatusSnapshot& s = p.snapshot;
    ASSERT_EQ(s.sessions.size(), 2u);
    ASSERT_EQ(s.tcons.size(), 1u);
    ASSERT_EQ(s.opens.size(), 1u);
    // The session is looked up by user name because this test makes no promise about the order of
    // the parsed sessions. The pointer refers into the snapshot held by p, so it stays valid until
    // the end of the test.
    const SmbSession* alice = nullptr;
    for (const auto& x : s.sessions) {
        if (x.username == "smbalice")
            alice = &x;
    }
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->sessionId, "2206233079");
    // The id is kept as text and as a number. The number is what sessions are sorted by, and
    // 2206233079 is above 2147483647, so a signed 32-bit field would not hold it.
    EXPECT_EQ(alice->sessionNumber, 2206233079u);
    EXPECT_EQ(alice->pid, "1230");
    // The unique id stays text and is compared as text. The guest's value in the same sample,
    // 11731423605577084429, is larger than a signed 64-bit integer can hold.
    EXPECT_EQ(alice->uniqueId, "1197508910778529820");
    EXPECT_EQ(alice->remoteMachine, "127.0.0.1");
    EXPECT_EQ(alice->hostname, "ipv4:127.0.0.1:51194");
    EXPECT_EQ(alice->uid, 1001);
    const SmbTcon& t = s.tcons[0];
    EXPECT_EQ(t.tconId, "263384229");
    EXPECT_EQ(t.sessionId, "2206233079");
    EXPECT_EQ(t.service, "docs");
    EXPECT_EQ(t.machine, "127.0.0.1");
    EXPECT_EQ(t.pid, "1230");
    EXPECT_EQ(t.connectedAt, "2026-12-22T12:38:51.440208+00:00");
    const SmbOpen& o = s.opens[0];
    EXPECT_EQ(o.path, "/tmp/vantry-smb/shares/docs/readme.txt");
    EXPECT_EQ(o.servicePath, "/tmp/vantry-smb/shares/docs");
    EXPECT_EQ(o.filename, "readme.txt");
    EXPECT_EQ(o.pid, "1230");
    EXPECT_EQ(o.uniqueId, "1197508910778529820");
    EXPECT_EQ(o.username, "smbalice");
    EXPECT_EQ(o.uid, 1001);
    // Both times become microseconds since the epoch, so they can be compared directly. Here the
    // file was opened 307209 microseconds after the connect: .747417 minus .440208 of the same
    // second.
    EXPECT_LT(t.connectedUs, o.openedUs);
}

// Separates two answers that look alike. With "sessions" present but empty, the state was read and
// nobody is connected; with no "sessions" key at all, the state was not read. Treating the second
// as the first would show a busy server as idle.
TEST(SmbStatusParse, MissingListings) {
    // No open_files until a client has ever connected: that is an empty list, not an error.
    const SmbStatusParse noFiles = ParseSmbStatusJson(R"({"sessions": {}, "tcons": {}})");
    EXPECT_EQ(noFiles.result, SmbStatusParse::Result::Ok);
    EXPECT_TRUE(noFiles.snapshot.opens.empty());
    // What smbstatus prints when it cannot read the state (as non-root, for one).
    const SmbStatusParse noState = ParseSmbStatusJson(
        R"({"timestamp": "2026-12-22T14:31:57.982261+0000", "version": "4.17.12-Debian", "smb_conf": "/x"})");
    EXPECT_EQ(noState.result, SmbStatusParse::Result::NoState);
}

// Every text has to end in Error with a reason and no records. Most are valid up to a single flaw,
// so that a failure here points to one check: a missing server_id, a session id that is negative
// or beyond 64 bits, a number where a string belongs, an array where an object belongs.
TEST(SmbStatusParse, BrokenOrMistypedInputIsAnError) {
    // A correct server_id to put into the broken records. Without it a record such as the one with
    // a numeric "service" would be refused for its missing server_id, and the check it is meant
    // for would go untested.
    const std::string goodServer = R"("server_id": {"pid": "1", "unique_id": "2"})";
    const std::vector<std::string> broken = {
        "",
        "{",
        "smbstatus only works as root!",
        "[]",
        "null",
        R"("a string alone")",
        R"({"sessions": []})",
        R"({"sessions": {"1": "x"}})",
        R"({"sessions": {"1": {"session_id": "1"}}})",                             // no server_id
        R"({"sessions": {"1": {"session_id": "1", "server_id": {"pid": "1"}}}})",  // no unique_id
        R"({"sessions": {"1": {"session_id": "1", "server_id": {"pid": "x1", "unique_id": "2"}}}})",
        R"({"sessions": {"1": {"session_id": "-1", )" + goodServer + "}}}",
        R"({"sessions": {"1": {"session_id": "99999999999999999999999", )" + goodServer + "}}}",
        R"({"sessions": {"1": {"session_id": "1", "username": 7, )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": {"5": {"session_id": "1", "service": 7, )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": {"5": {"service": "docs", )" + goodServer + "}}}",
        R"({"sessions": {}, "tcons": []})",
        R"({"sessions": {}, "open_files": {"/a": "x"}})",
        R"({"sessions": {}, "open_files": {"/a": {"filename": "a"}}})",  // no service_path
        R"({"sessions": {}, "open_files": {"/a": {"service_path": "/", "opens": {"1/1": {"uid": "x", )" +
            goodServer + "}}}}}",
        R"({"sessions": {}, "open_files": {"/a": {"service_path": "/", "opens": []}}})",
        R"({"sessions": 5})",
        R"({"sessions": {}, "tcons": "none"})",
        R"({"sessions": {"1": {"session_id": 1.5, )" + goodServer + "}}}",
        R"({"sessions": {"1": {"session_id": "1", "username": {"name": "x"}, )" + goodServer + "}}}",
        R"({"sessions": {}, "open_files": {"/a": {"opens": {"1/1": {"uid": 1, )" + goodServer +
            R"(}}, "service_path": 7}}})",
        R"({"sessions": {"1": {"session_id": "1", )" + goodServer + "}}",  // cut short
    };
    for (const auto& text : broken) {
        const SmbStatusParse p = ParseSmbStatusJson(text);
        EXPECT_EQ(p.result, SmbStatusParse::Result::Error) << text;
        EXPECT_FALSE(p.error.empty());
        // No listing may keep a part. In the case where "service_path": 7 follows the opens of a
        // file, an open record has been read before the flaw shows up, so an error has to clear
        // what came earlier as well.
        EXPECT_TRUE(p.snapshot.sessions.empty() && p.snapshot.tcons.empty() && p.snapshot.opens.empty());
    }
}

// JSON members have no fixed order, so the parser may not depend on the one smbstatus uses today.
// The "sessions" key nested inside "future" must not be taken for the listing at the top: the
// single session expected below is the one with key "3".
TEST(SmbStatusParse, KeepsWhatItUsesWhateverTheOrderAndSkipsTheRest) {
    // A file's opens before its path, fields nobody reads (nested objects and arrays among
    // them), listings that are null, and keys at the top that are not listings.
    const SmbStatusParse p = ParseSmbStatusJson(R"({
      "future": {"deep": [[{"sessions": {}}]], "x": [1, 2, {"y": null}]},
      "open_files": {
        "/srv/a.txt": {
          "opens": {"7/1": {"lease": {}, "uid": 1001, "server_id": {"unique_id": "9", "pid": "7", "vnn": "1"},
                            "username": "alice", "opened_at": "2026-12-22T12:00:05+00:00"},
                    "8/2": {"server_id": {"pid": 8, "unique_id": 10}, "uid": 1002}},
          "fileid": {"devid": 1, "inode": 2},
          "service_path": "/srv", "filename": "a.txt"}},
      "sessions": {"3": {"encryption": {"cipher": "-"}, "channels": [{"id": 1}],
                         "server_id": {"pid": "7", "unique_id": "9"}, "username": null, "uid": 5}},
      "tcons": null
    })");
    ASSERT_EQ(p.result, SmbStatusParse::Result::Ok) << p.error;
    ASSERT_EQ(p.snapshot.sessions.size(), 1u);
    EXPECT_EQ(p.snapshot.sessions[0].sessionId, "3") << "the record's key when it names no id";
    EXPECT_EQ(p.snapshot.sessions[0].username, "");
    EXPECT_EQ(p.snapshot.sessions[0].uid, 5);
    EXPECT_TRUE(p.snapshot.tcons.empty());
    ASSERT_EQ(p.snapshot.opens.size(), 2u);
    // Both opens come before "service_path" and "filename" in the text, so those two values have
    // to be filled in afterwards for each open of the file. The path itself is the key of the
    // file's record.
    for (const SmbOpen& o : p.snapshot.opens) {
        EXPECT_EQ(o.path, "/srv/a.txt");
        EXPECT_EQ(o.servicePath, "/srv");
        EXPECT_EQ(o.filename, "a.txt");
    }
    EXPECT_EQ(p.snapshot.opens[0].pid, "7");
    EXPECT_EQ(p.snapshot.opens[0].username, "alice");
    EXPECT_EQ(p.snapshot.opens[1].uniqueId, "10") << "a plain number as an id";
    EXPECT_EQ(p.snapshot.opens[1].uid, 1002);
}

// The reader and the snapshot are used again from one listing to the next, so a field that the new
// text leaves out could keep its old value. The long file name, the user names and the second open
// in the full text are there to be seen if that happens.
TEST(SmbStatusParse, AReaderReadingAgainLeavesNothingOfTheLastListing) {
    // Each listing read into the records the one before left: every field is the new one's,
    // including those the new one leaves out, and what it does not list is gone.
    const std::string full = R"({"sessions": {"7": {"session_id": "7", "username": "alice", "uid": 1001,
          "remote_machine": "10.0.0.1", "hostname": "ipv4:10.0.0.1:4000",
          "server_id": {"pid": "70", "unique_id": "17"}},
        "8": {"server_id": {"pid": "80", "unique_id": "18"}}},
      "tcons": {"5": {"session_id": "7", "service": "docs", "machine": "10.0.0.1",
          "connected_at": "2026-12-22T12:00:00+00:00", "server_id": {"pid": "70", "unique_id": "17"}}},
      "open_files": {"/srv/docs/a-rather-long-file-name.txt": {"service_path": "/srv/docs",
          "filename": "a-rather-long-file-name.txt", "opens": {
            "70/1": {"server_id": {"pid": "70", "unique_id": "17"}, "username": "alice", "uid": 1001,
                     "opened_at": "2026-12-22T12:00:01+00:00"},
            "70/2": {"server_id": {"pid": "70", "unique_id": "17"}, "uid": 1001}}}}})";
    // Names little more than the required fields, and lists one session and one open where the
    // full text has two. Its pid and unique id in the open are plain numbers, while the full text
    // has strings.
    const std::string sparse = R"({"sessions": {"9": {"server_id": {"pid": "90", "unique_id": "19"}}},
      "open_files": {"/b": {"service_path": "/", "opens": {"90/1": {"server_id": {"pid": 90, "unique_id": 19}}}}}})";
    SmbStatusReader reader;
    SmbStatusSnapshot snap;
    std::string error;
    ASSERT_EQ(reader.Read(full, snap, error), SmbStatusParse::Result::Ok) << error;
    ASSERT_EQ(snap.opens.size(), 2u);
    EXPECT_EQ(snap.opens[1].path, "/srv/docs/a-rather-long-file-name.txt");
    // The second open names no user although the first, read just before it, belongs to alice. A
    // value must not pass from one record to its neighbour within a listing either.
    EXPECT_EQ(snap.opens[1].username, "");

    ASSERT_EQ(reader.Read(sparse, snap, error), SmbStatusParse::Result::Ok) << error;
    // The same text parsed without any history. It gives the value that the reused reader has to
    // match.
    const SmbStatusParse alone = ParseSmbStatusJson(sparse);
    ASSERT_EQ(snap.sessions.size(), 1u);
    EXPECT_TRUE(snap.tcons.empty());
    ASSERT_EQ(snap.opens.size(), 1u);
    const SmbSession& s = snap.sessions[0];
    EXPECT_EQ(s.sessionId, "9");
    EXPECT_EQ(s.sessionNumber, 9u);
    EXPECT_EQ(s.pid, "90");
    EXPECT_EQ(s.uniqueId, "19");
    EXPECT_EQ(s.username, "");
    EXPECT_EQ(s.remoteMachine, "");
    EXPECT_EQ(s.hostname, "");
    // -1 marks a uid that the listing did not give. Zero could not serve for that, because 0 is
    // root's uid. Times follow the same idea with kNoTime, since 0 is a real time: the epoch.
    EXPECT_EQ(s.uid, -1);
    const SmbOpen& o = snap.opens[0];
    EXPECT_EQ(o.path, "/b");
    EXPECT_EQ(o.servicePath, "/");
    EXPECT_EQ(o.filename, "");
    EXPECT_EQ(o.username, "");
    EXPECT_EQ(o.uid, -1);
    EXPECT_EQ(o.openedAt, "");
    EXPECT_EQ(o.openedUs, kNoTime);
    EXPECT_EQ(o.pid, alone.snapshot.opens[0].pid);

    // A listing that cannot be read, or one without the state, leaves no record of the last.
    for (const char* text : {R"({"sessions": {"1": 5}})", R"({"version": "4.17.12-Debian"})"}) {
        // The full listing is read again before each bad text, so that there are records to clear.
        // The first text fails on its type and the second has no "sessions", and both must leave
        // the snapshot empty.
        ASSERT_EQ(reader.Read(full, snap, error), SmbStatusParse::Result::Ok);
        EXPECT_NE(reader.Read(text, snap, error), SmbStatusParse::Result::Ok) << text;
        EXPECT_TRUE(snap.sessions.empty() && snap.tcons.empty() && snap.opens.empty()) << text;
    }
}

// Times are returned as microseconds since 1970 in UTC, and text that does not fit the format
// gives kNoTime. Connections and files are sorted by these values, so two texts for the same
// instant must give the same number whatever zone they are written in.
TEST(SmbStatusParse, IsoTimes) {
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T00:00:00Z"), 0);
    // A fraction is scaled by its number of digits: ".5" is 500000 microseconds and not 5, which
    // makes 1500000 with the full second.
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T00:00:01.5+00:00"), 1500000);
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T01:00:00+01:00"), 0);
    EXPECT_EQ(ParseIsoTimeUs("1970-01-01T01:00:00+0100"), 0);
    // The offset is subtracted from the local time: 23:00 at -01:00 is midnight UTC of the next
    // day, hence 0. Adding it instead would give 22:00 and a negative result.
    EXPECT_EQ(ParseIsoTimeUs("1969-12-31T23:00:00-01:00"), 0);
    // A time without a zone counts as UTC. The date lies just after 29 February 2000, a leap day
    // in a century year: 946684800 for 1 January plus 60 days of 86400 seconds is 951868800.
    EXPECT_EQ(ParseIsoTimeUs("2000-03-01T00:00:00"), 951868800LL * 1000000);
    EXPECT_EQ(
        ParseIsoTimeUs("2026-12-22T12:38:51.440208+00:00") - ParseIsoTimeUs("2026-12-22T12:38:50+00:00"),
        1440208);
    // These are month 13, a missing seconds field, a point without digits, an offset of one digit
    // and text after the zone, besides the empty and the meaningless string. A prefix that parses
    // is not enough; the whole text has to fit.
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-12-22T12:38",
                            "2026-12-22T12:38:51.", "2026-12-22T12:38:51+1", "2026-12-22T12:38:51Zjunk"}) {
        EXPECT_EQ(ParseIsoTimeUs(bad), kNoTime) << bad;
    }
}

// --- SambaSource ---------------------------------------------------------------------------------

constexpr long kSmbdPid = 4242;

// Stands in for the operating system: who runs the program, which processes exist, ending one,
// home folders and the clock. Tests change its public fields directly between calls. Nothing here
// touches a real process, so kicks can be checked by reading back the recorded pids.
class FakeSambaSystem final : public ISambaSystem {
  public:
    bool root = true;
    std::map<long, Process> processes;   // live ones
    std::map<long, int> terminateErrno;  // kill(2) errors to give
    std::vector<long> terminated;
    std::map<std::string, std::string> homes;
    // Time stands still unless a test, or the hook set by RunsFor, adds to it. That makes limits
    // exact: 499 ms after a snapshot is still inside the reuse window, and one more millisecond is
    // outside.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    // The main smbd and one connection process of it for each pid.
    void Serve(std::initializer_list<long> pids) {
        // Replaces the whole process table, so it also brings back processes that an earlier kick
        // removed. The last value is the parent: 1 for the main smbd, and the main smbd's pid for
        // connection processes. A kick uses that link to tell this server's children from other
        // smbd processes.
        processes = {{kSmbdPid, {true, "smbd", 1}}};
        for (long pid : pids)
            processes[pid] = {true, "smbd", kSmbdPid};
    }

    bool IsRoot() override { return root; }
    // An unknown pid gives a default Process, which stands for a process that no longer exists.
    // Tests make a process vanish simply by leaving it out of the table.
    Process Inspect(long pid) override {
        const auto it = processes.find(pid);
        return it == processes.end() ? Process{} : it->second;
    }
    int Terminate(long pid) override {
        // The attempt is recorded before its result is decided, so `terminated` also lists pids
        // whose kill then fails with a scripted error.
        terminated.push_back(pid);
        const auto it = terminateErrno.find(pid);
        if (it != terminateErrno.end())
            return it->second;
        // A successful kill removes the process at once, so the next Inspect of that pid finds
        // nothing. This is how a second kick of the same client meets a process that has already
        // ended. With a scripted error the process stays in the table.
        processes.erase(pid);
        return 0;
    }
    // An account without an entry gives an empty string, the answer for a user with no known home
    // folder.
    std::string HomeOf(const std::string& account) override {
        const auto it = homes.find(account);
        return it == homes.end() ? std::string() : it->second;
    }
    std::chrono::steady_clock::time_point Now() override { return now; }
};

// Keeps the log lines so that tests can count them. Several rules here are about how often
// something is said, not just whether it is.
class RecordingLog final : public ILog {
  public:
    void Line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The tools under their plain names, as the scripted runner knows them.
SambaTools PlainTools() {
    // These names have to agree with two other places: the first element of the scripted command
    // lines, and the "smbd" that Serve gives as the program of its processes. A process whose
    // program differs from the smbd named here, even "/tmp/smbd", is not accepted as the server's.
    SambaTools t;
    t.testparm = "testparm";
    t.smbstatus = "smbstatus";
    t.smbd = "smbd";
    return t;
}

// Gives each test a private folder with a configuration, pid and lock folders, a running smbd with
// three connection processes, and scripted answers from both tools. By default everything works,
// so a test changes just the part it is about. The helpers turn each listing into a vector of
// strings to compare in one step.
class SambaSourceTest : public ::testing::Test {
  protected:
    SambaSourceTest() {
        // mkdtemp writes the final name over the X characters, so it needs a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/vantry-samba-source-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        conf = (dir_ / "smb.conf").string();
        std::ofstream(conf) << "[global]\n";
        fs::create_directories(dir_ / "pid");
        fs::create_directories(dir_ / "lock" / "msg.lock");
        WritePidFile("smbd.pid", std::to_string(kSmbdPid) + "\n");
        system.Serve({500, 600, 700});
        // These records have to match kTwoClients, where pid 500 has unique id 111, pid 600 has
        // 222 and pid 700 has 333. If they differed, kicks would be refused with 2214, because the
        // record would belong to another process.
        WriteLockFile(500, "111");
        WriteLockFile(600, "222");
        WriteLockFile(700, "333");

        // testparm also writes to its error output when it succeeds. Exit code 0 with these lines
        // must count as a good run.
        runner.Exits(TestParmArgv(), 0, TestParm(),
                     "Load smb config files from ...\nLoaded services file OK.\n");
        runner.Exits(SmbStatusArgv(), 0, kTwoClients);
    }
    ~SambaSourceTest() override {
        // With an error code, remove_all reports trouble through it and does not throw a
        // filesystem error. An exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string TestParm(const std::string& more = "") const {
        // The text given in `more` goes after [public], so it has to start with a section header
        // of its own. Both folders are absolute paths inside the test's temporary folder, since
        // the source refuses a relative lock directory.
        return TestParmText((dir_ / "lock").string(), (dir_ / "pid").string()) + more;
    }
    std::vector<std::string> TestParmArgv() const { return {"testparm", "-s", "-v", conf}; }
    std::vector<std::string> SmbStatusArgv() const {
        // smbstatus is given the same configuration file as testparm, so both tools describe the
        // same server. The script is keyed by the complete command line, so a change to the
        // arguments in the source has to be made here too.
        return {"smbstatus", "-s", conf, "--json", "--resolve-uids"};
    }

    void WritePidFile(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "pid" / name) << text;
    }
    void WriteLockFile(long pid, const std::string& uniqueId) {
        std::ofstream(dir_ / "lock" / "msg.lock" / std::to_string(pid)) << uniqueId << "\n";
    }
    // A new modification time a few nanoseconds on, as an editor saving the same size would give.
    static void Touch(const std::string& path, long nsec) {
        // The access time is left alone and the modification time gets a fixed second, so two
        // calls differ in their nanoseconds alone. That shows whether the source compares times at
        // full precision: 100 and 101 fall within the same second.
        timespec times[2] = {{0, UTIME_OMIT}, {1700000000, nsec}};
        // ASSERT_EQ returns from the current function, so it needs a void one, and a failure here
        // leaves the helper but not the test that called it.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Past any pause a failed run left.
    void Later() { system.now += SambaSource::kLongestPause + 1ms; }

    // The source is created at first use, so a test may change the configuration, the scripts or
    // the system before that. Later calls give the same object with its cached configuration,
    // snapshot and pauses; a test that needs a fresh one resets source_ first.
    SambaSource& Source() {
        if (!source_)
            source_.emplace(runner, log, system, conf, 1234ms, PlainTools());
        return *source_;
    }

    std::vector<std::string> Connections(const char* share) {
        std::vector<std::string> out;
        // A failed Init returns a negative number, so the loop does not run and the result is
        // empty, the same as for a share nobody uses. Tests that care about the difference call
        // ConnectionsInit themselves. The set is left open on return.
        const std::int32_t n = Source().ConnectionsInit(nullptr, share);
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back(std::string(Source().ConnectionName(i)) + "|" + Source().ConnectionUserName(i));
        }
        return out;
    }
    std::vector<std::string> Files(const char* user, const char* path) {
        std::vector<std::string> out;
        const std::int32_t n = Source().FilesInit(nullptr, user, path);
        for (std::int32_t i = 0; i < n; ++i) {
            // A file's share may be null when no share can be named for it. It is shown as
            // "(none)", because adding a null pointer to a string is undefined.
            const char* share = Source().FileShare(i);
            out.push_back(std::string(Source().FilePath(i)) + "|" + Source().FileUser(i) + "|" +
                          (share ? share : "(none)"));
        }
        return out;
    }
    std::vector<std::string> Sessions() {
        std::vector<std::string> out;
        const std::int32_t n = Source().SessionsInit(nullptr);
        for (std::int32_t i = 0; i < n; ++i) {
            // The session id is 0 for valid rows too, so it cannot be used to tell sessions apart;
            // the client and user names do that.
            EXPECT_EQ(Source().SessionId(i), 0);
            out.push_back(std::string(Source().SessionUser(i)) + "|" + Source().SessionUserName(i));
        }
        return out;
    }
    std::vector<std::string> ShareRows() {
        std::vector<std::string> out;
        const std::int32_t n = Source().SharesInit(nullptr);
        for (std::int32_t i = 0; i < n; ++i) {
            out.push_back(std::string(Source().ShareName(i)) + "|" + Source().SharePath(i) + "|" +
                          Source().ShareRemark(i) + "|" + std::to_string(Source().ShareType(i)));
        }
        // Closes the set, unlike the other helpers. A test that wants to read shares by index
        // after this has to call SharesInit again.
        Source().SharesExit();
        return out;
    }

    fs::path dir_;
    std::string conf;
    FakeProcessRunner runner;
    RecordingLog log;
    FakeSambaSystem system;
    // Built from runner, log and system, and declared after them so that it is destroyed first,
    // while they still exist.
    std::optional<SambaSource> source_;
};

// The rows follow testparm's order, with IPC$ added at the end. The type is 0 for a folder, 1
// where the share is printable and 3 for IPC$. The path is passed on as the definition writes it,
// so docs keeps its trailing slash.
TEST_F(SambaSourceTest, SharesComeFromTestparmWithTypesAndIpcLast) {
    SambaSource& s = Source();
    EXPECT_TRUE(s.IsNT());
    EXPECT_EQ(ShareRows(),
              (std::vector<std::string>{"docs|/srv/docs/|Documents|0", "homes||Home Directories|0",
                                        "lp|/var/spool/samba|Printer = queue; \"quoted\"|1",
                                        "public|/srv/public||0", "IPC$||IPC Service (test server)|3"}));
    // ShareRows closed its set, so the list is opened again to have indexes to test. With five
    // rows the valid ones are 0 to 4, so 5 is the first beyond the end; an invalid index gives
    // null, or 65535 for the type.
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    for (int bad : {-1, 5, 1000}) {
        EXPECT_EQ(s.ShareName(bad), nullptr);
        EXPECT_EQ(s.SharePath(bad), nullptr);
        EXPECT_EQ(s.ShareRemark(bad), nullptr);
        EXPECT_EQ(s.ShareType(bad), 65535);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "a share list right after another reads its snapshot";
    EXPECT_EQ(runner.CallCount({"testparm"}), 1) << "one read of the configuration";
    for (const auto& c : runner.calls)
        EXPECT_EQ(c.timeout, 1234ms);
    EXPECT_EQ(s.ConnectionFolder(), (dir_ / "lock" / "msg.lock").string());
}

// The configuration defines an IPC$ of its own with the comment "mine". It must not appear as a
// second entry or change the remark: the list has one IPC$, in last place, and its remark has no
// brackets because there is no server string.
TEST_F(SambaSourceTest, IpcRemarkWithoutServerStringAndNoSecondIpc) {
    runner.Exits(TestParmArgv(), 0,
                 "[global]\n\tlock directory = " + (dir_ / "lock").string() + "\n\tpid directory = " +
                     (dir_ / "pid").string() + "\n\n[IPC$]\n\tcomment = mine\n\n[data]\n\tpath = /d\n");
    runner.Exits(SmbStatusArgv(), 0, R"({"sessions": {}, "tcons": {}})");
    EXPECT_EQ(ShareRows(), (std::vector<std::string>{"data|/d||0", "IPC$||IPC Service|3"}));
}

TEST_F(SambaSourceTest, EveryServiceATreeConnectNamesIsAShare) {
    // A home share (the service is the user's name), a printer of [printers], a usershare, and a
    // service nothing here knows: all served, so all listed, between the definitions and IPC$.
    fs::create_directories(dir_ / "usershares");
    std::ofstream(dir_ / "usershares" / "mine") << "#VERSION 2\npath=/srv/mine\ncomment=My files\n";
    // The appended text has a second [global] section, whose usershare path must still be read as
    // a global value. The printers section goes before it, so that it stays a share.
    runner.Exits(TestParmArgv(), 0,
                 TestParm("\n[printers]\n\tcomment = All Printers\n\tpath = /var/tmp\n\tprintable = Yes\n") +
                     "[global]\n\tusershare path = " + (dir_ / "usershares").string() + "\n");
    system.homes["alice"] = "/home/alice";
    // All these tree connects belong to session 10 on pid 500, so each service below has the same
    // single user, alice.
    const auto tcon = [](const char* id, const char* service) {
        return std::string("\"") + id + R"(": {"tcon_id": ")" + id +
               R"(", "session_id": "10", "service": ")" + service + R"(", "machine": "127.0.0.2", )" +
               ServerId("500", "111") + R"(, "connected_at": "2026-12-22T12:00:02.000000+00:00"})";
    };
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"10": {"session_id": "10", )" + ServerId("500", "111") +
                     R"(, "username": "alice", "remote_machine": "127.0.0.2"}}, "tcons": {)" +
                     tcon("1", "alice") + ", " + tcon("2", "Mine") + ", " + tcon("3", "laser") + ", " +
                     tcon("4", "DOCS") + ", " + tcon("5", "ipc$") + "}}");
    // "DOCS" and "ipc$" match existing shares without regard to case and add no row. The others
    // borrow from what defines them: Mine takes path and comment from its usershare file, alice
    // gets the remark of [homes] and her home folder, and laser gets folder, remark and type of
    // [printers]. The name shown is the one the tree connect uses, so "Mine" and not "mine".
    EXPECT_EQ(ShareRows(), (std::vector<std::string>{
                               "docs|/srv/docs/|Documents|0", "homes||Home Directories|0",
                               "lp|/var/spool/samba|Printer = queue; \"quoted\"|1", "public|/srv/public||0",
                               "printers|/var/tmp|All Printers|1", "Mine|/srv/mine|My files|0",
                               "alice|/home/alice|Home Directories|0", "laser|/var/tmp|All Printers|1",
                               "IPC$||IPC Service (test server)|3"}));
    EXPECT_EQ(Connections("alice"), (std::vector<std::string>{"127.0.0.2|alice"}));
    EXPECT_EQ(Connections("docs"), (std::vector<std::string>{"127.0.0.2|alice"}));
    EXPECT_EQ(Connections("IPC$"), (std::vector<std::string>{"127.0.0.2|alice"}));

    // Without [printers], a service nothing defines is still a disk share of unknown folder.
    runner.Exits(TestParmArgv(), 0, TestParm());
    // The new script alone would change nothing, since the configuration is cached until its file
    // changes. The new modification time makes the source run testparm again.
    Touch(conf, 5);
    const std::vector<std::string> rows = ShareRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "laser|||0"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Mine|||0"), rows.end()) << "no usershare folder named";
}

// This source answers for the local computer, which is a null name. For a listing the code comes
// back negative, because positive results are row counts; KickUser has no count to return and
// gives the code as it is. An empty name is refused like any other.
TEST_F(SambaSourceTest, NamedComputersGoToTheirAgent) {
    SambaSource& s = Source();
    EXPECT_EQ(s.SharesInit("OTHERPC"), -124);
    EXPECT_EQ(s.ConnectionsInit("OTHERPC", "docs"), -124);
    EXPECT_EQ(s.FilesInit("OTHERPC", nullptr, nullptr), -124);
    EXPECT_EQ(s.SessionsInit("OTHERPC"), -124);
    EXPECT_EQ(s.KickUser("OTHERPC", "\\\\127.0.0.2", nullptr, 0), 124);
    EXPECT_EQ(s.SharesInit(""), -124) << "any non-null name";
    // The refusal comes before any work: no tool is started and no process is ended on behalf of
    // another computer.
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(system.terminated.empty());
}

// One answer from smbstatus and what SharesInit must return for it: a count of shares, or a
// negative code.
struct SnapshotCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    ProcessResult smbstatus;
    std::int32_t want;
};

class SambaSourceSnapshot : public SambaSourceTest, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SambaSourceSnapshot, ToolAnswersBecomeResults) {
    // Replaces the fixture's good answer before the source is first used, so the very first run
    // already meets the case under test.
    runner.Answer(SmbStatusArgv(), GetParam().smbstatus);
    EXPECT_EQ(Source().SharesInit(nullptr), GetParam().want);
    // A failed tick keeps no snapshot, so the later listings give the same answer.
    EXPECT_EQ(Source().SessionsInit(nullptr), GetParam().want > 0 ? 3 : GetParam().want);
    // In the good case the counts differ by listing: 5 shares, 3 sessions and 3 connections on
    // docs. In the failed cases the same code has to come back from each listing, and not 0, which
    // would mean that nobody is connected.
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs"), GetParam().want > 0 ? 3 : GetParam().want);
    if (GetParam().want == -1237) {
        EXPECT_FALSE(Source().LastProblem().empty());
        // The streamed message is evaluated only when the check fails, which is when there is at
        // least one line, so front() has something to return.
        EXPECT_TRUE(log.lines.empty()) << "the refresh cycle says it: " << log.lines.front();
    }
}

// For runs that did not end with an exit code of their own, such as a time-out or a failed start.
// The other fields keep their defaults.
ProcessResult Outcome(ProcessResult::Outcome outcome) {
    ProcessResult r;
    r.outcome = outcome;
    return r;
}

// The exit code alone does not decide. NotRoot and OtherExitCode both exit with 1, and the error
// text makes the first -5 and the second -1237. ConfigurationNotLoaded exits with 0 and prints a
// valid listing, yet its error text turns it into a failure.
INSTANTIATE_TEST_SUITE_P(
    Answers, SambaSourceSnapshot,
    ::testing::Values(
        SnapshotCase{"Ok", FakeProcessRunner::Exited(0, kTwoClients), 5},
        SnapshotCase{"NotRoot",
                     FakeProcessRunner::Exited(1, R"({"timestamp": "x", "version": "4.17.12-Debian"})",
                                               "smbstatus only works as root!\n"),
                     -5},
        // Without its configuration smbstatus reads Samba's default folders: "nobody" is no answer.
        SnapshotCase{"ConfigurationNotLoaded",
                     FakeProcessRunner::Exited(0, R"({"timestamp": "x", "sessions": {}, "tcons": {}})",
                                               "Can't load /x/smb.conf - run testparm to debug it\n"),
                     -1237},
        SnapshotCase{"NoSessions", FakeProcessRunner::Exited(0, R"({"timestamp": "x", "version": "y"})"),
                     -1237},
        SnapshotCase{"Truncated", FakeProcessRunner::Exited(0, R"({"sessions": {"1": )"), -1237},
        SnapshotCase{"WrongTypes", FakeProcessRunner::Exited(0, R"({"sessions": {"1": {"server_id": 5}}})"),
                     -1237},
        SnapshotCase{"OtherExitCode", FakeProcessRunner::Exited(1, "", "something else\n"), -1237},
        SnapshotCase{"TimedOut", Outcome(ProcessResult::Outcome::TimedOut), -1237},
        SnapshotCase{"Killed", Outcome(ProcessResult::Outcome::Signalled), -1237},
        SnapshotCase{"Flooded", Outcome(ProcessResult::Outcome::TooMuchOutput), -1237},
        SnapshotCase{"CannotStart", Outcome(ProcessResult::Outcome::StartFailed), -1237}),
    [](const ::testing::TestParamInfo<SnapshotCase>& tp) { return std::string(tp.param.name); });

// The start lists the shares several times in a row; only a fresh snapshot that served share lists
// alone, taken with the same connection processes and configuration, serves the next one.
TEST_F(SambaSourceTest, AShareListRightAfterAnotherReadsItsSnapshotAgain) {
    // `runs` counts both share lists, so 1 means the second was served from the first one's
    // snapshot and 2 means smbstatus ran again. The three other listings are in the table because
    // a snapshot that has served one of them belongs to a finished round and must not start the
    // next.
    const struct {
        const char* between;
        std::function<void()> step;
        int runs;
    } cases[] = {
        {"nothing", [] {}, 1},
        {"499 ms", [&] { system.now += 499ms; }, 1},
        {"500 ms", [&] { system.now += SambaSource::kSnapshotReuse; }, 2},
        {"a connection listing", [&] { Connections("docs"); }, 2},
        {"a file listing", [&] { Files(nullptr, nullptr); }, 2},
        {"a session listing", [&] { Sessions(); }, 2},
        {"a connection process that came", [&] { WriteLockFile(800, "444"); }, 2},
        {"a changed configuration", [&] { Touch(conf, 7); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        // A new source per case, so that no snapshot or cached configuration carries over. The
        // lock file written for pid 800 does stay in the folder, but the following case starts
        // from a state that already includes it.
        source_.reset();
        runner.calls.clear();
        EXPECT_EQ(ShareRows().size(), 5u);
        c.step();
        EXPECT_EQ(ShareRows().size(), 5u);
        EXPECT_EQ(runner.CallCount({"smbstatus"}), c.runs);
    }
}

// A tool that fails is not started again at once. Calls made during the pause return the same code
// without a run, so a hanging smbstatus cannot hold up each refresh for its full time-out.
TEST_F(SambaSourceTest, AFailedRunPausesTheToolDoublingUpToALimit) {
    runner.Answer(SmbStatusArgv(), Outcome(ProcessResult::Outcome::TimedOut));
    const auto runs = [&] { return runner.CallCount({"smbstatus"}); };
    EXPECT_EQ(Source().SharesInit(nullptr), -1237);
    EXPECT_EQ(Source().LastProblem(), "smbstatus gave no answer within 1234 ms.");
    std::vector<std::chrono::milliseconds> pauses;
    for (int failure = 1; failure <= 7; ++failure) {
        const int before = runs();
        std::chrono::milliseconds waited{0};
        // Asks every 100 ms of fake time until a new run is seen, so `waited` is the length of the
        // pause. After the first failure nine calls are answered from the pause and the tenth, at
        // 1000 ms, runs the tool. That run fails as well and starts the next, doubled pause.
        while (runs() == before) {
            system.now += 100ms;
            waited += 100ms;
            EXPECT_EQ(Source().SharesInit(nullptr), -1237);
        }
        pauses.push_back(waited);
    }
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms,
                                                              16000ms, 16000ms}))
        << "after 1 s, 2 s, 4 s ... then every 16 s";

    // One that works ends the pauses.
    runner.Exits(SmbStatusArgv(), 0, kTwoClients);
    Later();
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Source().LastProblem(), "");
    runner.Answer(SmbStatusArgv(), Outcome(ProcessResult::Outcome::TimedOut));
    // The snapshot of the successful run would still serve a share list, so the reuse window has
    // to pass before the failing tool is tried at all.
    system.now += SambaSource::kSnapshotReuse;
    EXPECT_EQ(Source().SharesInit(nullptr), -1237);
    // Moves exactly as far as the first pause. Had the success not reset the doubling, 16 seconds
    // would have to pass and no run would be counted here.
    system.now += 1000ms;
    const int before = runs();
    EXPECT_EQ(Source().SharesInit(nullptr), -1237);
    EXPECT_EQ(runs(), before + 1) << "the first pause again";
}

// smbstatus takes `takes` of the fake clock per run; past the run's time-out it is cut there.
void RunsFor(FakeProcessRunner& runner, FakeSambaSystem& system, const std::chrono::milliseconds& takes) {
    // `takes` is captured by reference, so a test can change the duration between calls by
    // assigning to its variable. That variable must therefore outlive the runs, and a temporary
    // must not be passed.
    runner.onRun = [&runner, &system, &takes](const FakeProcessRunner::Call& call, ProcessResult& r) {
        if (call.argv.empty() || call.argv[0] != "smbstatus")
            return;
        // The clock moves by the shorter of the two times, as a real runner would return at the
        // time-out. With 3000 ms needed and 1234 ms allowed, it moves 1234 ms and the result is
        // replaced by a time-out. A run that needs exactly its time-out still succeeds.
        system.now += std::min(takes, call.timeout);
        if (takes > call.timeout)
            r = Outcome(ProcessResult::Outcome::TimedOut);
    };
    (void)runner;
}

// A large server may need longer for its listing than the configured time-out, and a fixed limit
// would then fail for good. Each time-out doubles what the next run is given, and a run that
// succeeds sets the limit to four times its own duration, but not below the configured value.
TEST_F(SambaSourceTest, ASlowListingGetsTheTimeItTakes) {
    std::chrono::milliseconds takes = 3000ms;  // longer than the source's 1234 ms
    RunsFor(runner, system, takes);
    std::vector<std::int32_t> answers;
    std::vector<std::string> problems;
    for (int tick = 0; tick < 6; ++tick) {
        // Steps past the pause left by a failure and past the reuse window, so each round starts
        // smbstatus once.
        Later();
        answers.push_back(Source().SharesInit(nullptr));
        problems.push_back(Source().LastProblem());
    }
    EXPECT_EQ(answers, (std::vector<std::int32_t>{-1237, -1237, 5, 5, 5, 5}));
    EXPECT_EQ(problems[0], "smbstatus gave no answer within 1234 ms.");
    EXPECT_EQ(problems[1], "smbstatus gave no answer within 2468 ms.")
        << "the failure says what it was given";
    std::vector<std::chrono::milliseconds> given;
    for (const auto& c : runner.calls) {
        if (c.argv[0] == "smbstatus")
            given.push_back(c.timeout);
    }
    // The first three values are doublings, 1234, 2468 and 4936, and the third is enough for a run
    // of 3000 ms. After that success the limit is 4 times 3000, which is 12000, and it stays there
    // as long as the duration does.
    EXPECT_EQ(given,
              (std::vector<std::chrono::milliseconds>{1234ms, 2468ms, 4936ms, 12000ms, 12000ms, 12000ms}));

    // Twice as slow still fits; a quick run brings the time-out back to the tool's own.
    takes = 6000ms;
    Later();
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Source().ListingTimeout(), 24000ms);
    // Four times 100 ms would be 400 ms, below the configured time-out, so the limit goes back to
    // 1234 ms and no further.
    takes = 100ms;
    Later();
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Source().ListingTimeout(), 1234ms);
    EXPECT_EQ(runner.CallCount({"testparm"}), 1) << "testparm keeps its own time-out";
    EXPECT_EQ(runner.calls.front().timeout, 1234ms);
}

// The growing time-out must have an end, or a tool that hangs for good would block longer each
// time. The doubling stops at 60000 ms: 39488 doubled would be 78976. A configured time-out
// already above that is used unchanged and does not grow.
TEST_F(SambaSourceTest, AHungListingIsStillCutAtTheCap) {
    struct Case {
        std::chrono::milliseconds tool;
        std::vector<std::chrono::milliseconds> given;
    };
    const Case cases[] = {
        {1234ms, {1234ms, 2468ms, 4936ms, 9872ms, 19744ms, 39488ms, 60000ms, 60000ms, 60000ms}},
        {90000ms, {90000ms, 90000ms, 90000ms}},  // a longer tool time-out is the cap
    };
    const std::chrono::milliseconds hung = 24h;
    RunsFor(runner, system, hung);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool.count());
        runner.calls.clear();
        // A separate source per case, since the tool time-out is fixed when the source is made.
        // The fake clock and the runner are shared, which is why the start time is taken anew each
        // time round.
        SambaSource s(runner, log, system, conf, c.tool, PlainTools());
        std::vector<std::chrono::milliseconds> given;
        const auto start = system.now;
        for (std::size_t tick = 0; tick < c.given.size(); ++tick) {
            system.now += SambaSource::kLongestPause;
            EXPECT_EQ(s.SharesInit(nullptr), -1237);
            given.push_back(runner.calls.back().timeout);
        }
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(s.LastProblem(),
                  "smbstatus gave no answer within " + std::to_string(c.given.back().count()) + " ms.");
        // One run that was not cut would move the clock by the full 24 hours, so a smaller total
        // shows that each run was stopped at its limit.
        EXPECT_LT(system.now - start, hung) << "every run ended at its time-out";
    }
}

// The missing file is noticed before a tool is started, so there is no slow run to hold back from
// and no pause. The clock does not move in this test: the three failures and the recovery happen
// at the same instant.
TEST_F(SambaSourceTest, AMissingConfigurationIsTriedAgainAtOnce) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    fs::rename(conf, conf + ".moved");
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(Source().SharesInit(nullptr), -1237);
    EXPECT_NE(Source().LastProblem().find("cannot be read"), std::string::npos) << Source().LastProblem();
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "not run without its configuration";
    fs::rename(conf + ".moved", conf);
    EXPECT_EQ(Source().SharesInit(nullptr), 5) << "back as soon as the file is";
}

// Without the tools there is nothing to ask, so the answer is -2114, the same as when no smbd is
// running, and not a failed run. Three calls give one log line, which names the missing tools and
// the folder searched.
TEST_F(SambaSourceTest, MissingToolsAreNamedOnceAndNoServerIsWatched) {
    SambaTools tools = SambaTools::In({(dir_ / "nothing-here").string()});
    ASSERT_FALSE(tools.Complete());
    SambaSource s(runner, log, system, conf, 1234ms, tools);
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(s.SharesInit(nullptr), -2114);
    EXPECT_TRUE(runner.calls.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(
        log.lines[0].find("testparm, smbstatus, smbd were not found in " + (dir_ / "nothing-here").string()),
        std::string::npos)
        << log.lines[0];
}

TEST_F(SambaSourceTest, ToolsAreFoundByAbsolutePathAndTheDevelopmentFolderWins) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    for (const char* name : {"testparm", "smbstatus", "smbd"}) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    std::ofstream(dir_ / "smbd-not-executable") << "";
    // The third folder is the one that has the tools, so the search has to go on past entries that
    // yield nothing. The result is the full path and not just the name.
    const SambaTools there = SambaTools::In({"relative/dir", (dir_ / "none").string(), bin.string()});
    EXPECT_TRUE(there.Complete()) << there.missing;
    EXPECT_EQ(there.smbstatus, (bin / "smbstatus").string());

    const char* old = std::getenv("VANTRY_SAMBA_TOOLS");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("VANTRY_SAMBA_TOOLS", bin.c_str(), 1);
    EXPECT_EQ(SambaTools::Find().testparm, (bin / "testparm").string());
    ::setenv("VANTRY_SAMBA_TOOLS", dir_.c_str(), 1);
    // The folder exists but holds no tools under these names. All three are reported missing, so
    // the search did not fall back to the usual places. A developer who names a folder does not
    // get a mixture of two Samba installations.
    EXPECT_EQ(SambaTools::Find().missing, "testparm, smbstatus, smbd") << "that folder only";
    ::unsetenv("VANTRY_SAMBA_TOOLS");
    const SambaTools installed = SambaTools::Find();
    // What is found now depends on the machine the test runs on, possibly nothing. The check is
    // limited to what must hold everywhere: a path that was found is absolute.
    for (const std::string* path : {&installed.testparm, &installed.smbstatus, &installed.smbd}) {
        if (!path->empty()) {
            EXPECT_EQ(path->front(), '/') << *path;
        }
    }
    if (saved)
        ::setenv("VANTRY_SAMBA_TOOLS", saved->c_str(), 1);
}

// A kick needs a snapshot to know which process serves the client, so it fails with the same codes
// as the listings, but positive. Without a usable snapshot no process may be ended.
TEST_F(SambaSourceTest, KickFollowsTheSnapshotRules) {
    const std::pair<ProcessResult, std::int32_t> cases[] = {
        {FakeProcessRunner::Exited(1, "{}", "smbstatus only works as root!\n"), 5},
        {FakeProcessRunner::Exited(0, "{}"), 1237},
        {Outcome(ProcessResult::Outcome::TimedOut), 1237},
        {FakeProcessRunner::Exited(0, "not json"), 1237},
    };
    for (const auto& [answer, want] : cases) {
        runner.Answer(SmbStatusArgv(), answer);
        // Steps past the pause of the failure before, so that each case meets its own answer from
        // the tool and not a remembered one.
        Later();
        EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.2", nullptr, 0), want);
    }
    EXPECT_TRUE(system.terminated.empty());
}

// The source finds the server through its pid file and then checks that the pid is a live smbd.
// The file may be called smbd.pid or carry the name of the configuration file; a candidate that
// does not hold up makes the source look at the other. None left gives -2114.
TEST_F(SambaSourceTest, SmbdMustBeRunning) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> pidFiles;
        std::int32_t want;
    };
    const std::string pid = std::to_string(kSmbdPid) + "\n";
    const Case cases[] = {
        {"smbd.pid", {{"smbd.pid", pid}}, 5},
        {"named after the configuration", {{"smbd-smb.conf.pid", pid}}, 5},
        {"no pid file", {}, -2114},
        {"stale pid", {{"smbd.pid", "99999\n"}}, -2114},
        {"another program's pid", {{"smbd.pid", "500\n"}}, -2114},
        {"stale first, live second", {{"smbd.pid", "99999\n"}, {"smbd-smb.conf.pid", pid}}, 5},
        {"garbage", {{"smbd.pid", "smbd\n"}}, -2114},
        {"empty", {{"smbd.pid", ""}}, -2114},
    };
    // Makes pid 500 a live process of another program, for the case where the number in the pid
    // file has been taken over. That the process exists is not enough; its program must be smbd.
    system.processes[500].exe = "/usr/bin/python3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Past the reuse window, so a successful case has to run smbstatus itself. Otherwise it
        // could be served from the snapshot of the case before and the count below would be 0.
        system.now += SambaSource::kSnapshotReuse;
        fs::remove(dir_ / "pid" / "smbd.pid");
        fs::remove(dir_ / "pid" / "smbd-smb.conf.pid");
        for (const auto& [name, text] : c.pidFiles)
            WritePidFile(name, text);
        const int before = runner.CallCount({"smbstatus"});
        EXPECT_EQ(Source().SharesInit(nullptr), c.want);
        EXPECT_EQ(runner.CallCount({"smbstatus"}) - before, c.want > 0 ? 1 : 0)
            << "no smbstatus run when smbd is not there";
    }
}

// The same condition is met in each refresh, so the hint is logged once and then held back.
// Success re-arms it, and another kind of failure does not.
TEST_F(SambaSourceTest, NotRootIsLoggedOnceUntilItWorksAgain) {
    system.root = false;
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(Source().SharesInit(nullptr), -5);
        EXPECT_EQ(Source().SessionsInit(nullptr), -5);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 0) << "not even tried without root";
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("smbstatus needs root"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("Run Vantry as root"), std::string::npos) << log.lines[0];

    // The tool's own refusal (root, but still turned away) is the same message, still once.
    system.root = true;
    runner.Exits(SmbStatusArgv(), 1, R"({"timestamp": "x"})", "smbstatus only works as root!\n");
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(log.lines.size(), 1u);

    // Another problem in between is no success: the hint is not repeated after it.
    fs::remove(dir_ / "pid" / "smbd.pid");
    // With the pid file gone the answer changes to -2114, which interrupts the run of -5 answers
    // without anything having worked.
    EXPECT_EQ(Source().SharesInit(nullptr), -2114);
    WritePidFile("smbd.pid", std::to_string(kSmbdPid));
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    // Counts just the root hint, since the missing server in between may have logged a line of its
    // own.
    const auto hints = [&] {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [](const std::string& l) { return l.find("needs root") != std::string::npos; });
    };
    EXPECT_EQ(hints(), 1);

    runner.Exits(SmbStatusArgv(), 0, kTwoClients);
    // This succeeds although the clock has not moved since the last refusal, so a missing right
    // causes no pause, unlike a time-out.
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    runner.Exits(SmbStatusArgv(), 1, "{}", "smbstatus only works as root!\n");
    // Lets the good snapshot grow too old for reuse. Without this step the share list would be
    // served from it and the refusal would not be noticed.
    system.now += SambaSource::kSnapshotReuse;
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(Source().SharesInit(nullptr), -5);
    EXPECT_EQ(hints(), 2) << "said again after it had worked";
}

// If testparm fails, the source does not know where the lock and pid folders are, so it goes no
// further and smbstatus is not run. Output that parses but lacks one of the folders, or gives a
// relative one, fails in the same way.
TEST_F(SambaSourceTest, TestparmFailuresAreFailedRuns) {
    const ProcessResult failures[] = {
        FakeProcessRunner::Exited(1, "", "Error loading services.\n"),
        Outcome(ProcessResult::Outcome::TimedOut),
        Outcome(ProcessResult::Outcome::TooMuchOutput),
        FakeProcessRunner::Exited(0, "this is not testparm output\n"),
        FakeProcessRunner::Exited(0, ""),
        // The folders the source needs are not there, or not absolute.
        FakeProcessRunner::Exited(0, "[global]\n\tpid directory = /p\n[docs]\n"),
        FakeProcessRunner::Exited(0, "[global]\n\tlock directory = l\n\tpid directory = /p\n"),
    };
    for (const ProcessResult& f : failures) {
        runner.Answer(TestParmArgv(), f);
        // A failed testparm pauses too, so the clock has to move before the next case can be
        // tried.
        Later();
        EXPECT_EQ(Source().SharesInit(nullptr), -1237);
        EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs"), -1237);
        // Closing after a failed Init is allowed and returns 0, so a caller can pair the two calls
        // without checking the result.
        EXPECT_EQ(Source().SharesExit(), 0);
    }
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 0);
    runner.Exits(TestParmArgv(), 0, TestParm());
    Later();
    EXPECT_EQ(Source().SharesInit(nullptr), 5) << "a failed read is tried again, not kept";
}

// Running testparm for each refresh would be a waste, so its result is kept and the files it came
// from are compared on each call. The steps change one property at a time, modification time,
// size, file identity and existence, and each must lead to exactly one more run.
TEST_F(SambaSourceTest, ConfigurationIsReadAgainWhenItOrAnIncludedFileChanged) {
    SambaSource& s = Source();
    const std::string included = (dir_ / "shares.conf").string();
    const std::string nested = (dir_ / "nested.conf").string();
    // The option is written "Include" here and without spaces in the other file, and both
    // spellings must be followed. The third path contains %m, which depends on the client, so it
    // names no fixed file; it must not disturb the rest.
    std::ofstream(conf) << "[global]\n   Include = " << included << "\n   include = /etc/samba/%m.conf\n";
    std::ofstream(included) << "[extra]\ninclude=" << nested << "\n";
    const auto reads = [&] { return runner.ExactCallCount(TestParmArgv()); };
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    EXPECT_EQ(reads(), 1) << "the first call reads";
    for (int tick = 0; tick < 3; ++tick)
        ASSERT_EQ(s.SharesInit(nullptr), 5);
    EXPECT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    EXPECT_EQ(reads(), 1);

    runner.Exits(TestParmArgv(), 0, TestParm("[fresh]\n\tpath = /f\n"));
    Touch(conf, 100);
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    // The four standard shares take indexes 0 to 3, so the new one is at 4, ahead of IPC$.
    EXPECT_STREQ(s.ShareName(4), "fresh");
    EXPECT_EQ(reads(), 2);

    Touch(conf, 101);  // one nanosecond later, same size
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 3);

    std::ofstream(conf, std::ios::app) << "# grown\n";
    Touch(conf, 101);  // same time, other size
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 4);

    // Replaced by another file (an editor's rename) with the same size and time.
    const std::string other = conf + ".new";
    fs::copy_file(conf, other);
    fs::rename(other, conf);
    // The time is set back to the value it had before the replacement, and the copy has the same
    // size. What is left to tell the files apart is that this is another file on disk, so
    // comparing size and modification time would not be enough.
    Touch(conf, 101);
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 5);
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 5);

    // The included file, and the one it includes, count as the configuration too.
    Touch(included, 7);
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 6);
    // The file did not exist when the configuration was last read. A named but missing file
    // therefore has to be remembered as well, so that its appearance counts as a change.
    std::ofstream(nested) << "[late]\n";  // named before, created now
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 7);
    ASSERT_EQ(s.SharesInit(nullptr), 6);
    EXPECT_EQ(reads(), 7);
}

// The order is the explicit path, then the environment variable, then the usual place. The
// variable is still set in the second check, which shows that a given path wins over it.
TEST_F(SambaSourceTest, ConfigurationPathDefaults) {
    const char* old = std::getenv("VANTRY_SMB_CONF");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("VANTRY_SMB_CONF", "/tmp/from-env.conf", 1);
    EXPECT_EQ(SambaSource(runner, log, system).ConfPath(), "/tmp/from-env.conf");
    EXPECT_EQ(SambaSource(runner, log, system, "/given.conf").ConfPath(), "/given.conf");
    ::unsetenv("VANTRY_SMB_CONF");
    EXPECT_EQ(SambaSource(runner, log, system).ConfPath(), "/etc/samba/smb.conf");
    if (saved)
        ::setenv("VANTRY_SMB_CONF", saved->c_str(), 1);
}

// Connections come from the tree connects of the share, each joined to its session for the user
// name. A share without connections gives 0 rows, while a name that is no share, or a null name,
// gives -2310.
TEST_F(SambaSourceTest, ConnectionsOfAShare) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    // By time (13:00:01+01:00 is the earliest), then by tcon id as a number (9 before 20).
    EXPECT_EQ(Connections("docs"),
              (std::vector<std::string>{"127.0.0.2|bob", "127.0.0.3|nobody", "127.0.0.2|alice"}));
    EXPECT_EQ(Connections("DoCs"), Connections("docs")) << "share names ignore case";
    // A tree connect whose session is not in the snapshot: the tcon's machine, no user.
    EXPECT_EQ(Connections("public"), (std::vector<std::string>{"127.0.0.9|", "127.0.0.3|nobody"}));
    EXPECT_EQ(Connections("ipc$"), (std::vector<std::string>{"127.0.0.3|nobody"}));
    EXPECT_EQ(Connections("lp"), (std::vector<std::string>{}));
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "nosuch"), -2310);
    EXPECT_EQ(Source().ConnectionName(0), nullptr) << "a failed Init leaves no set";
    // Case is ignored, but a trailing space is not trimmed, so this is a different name.
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs "), -2310);
    EXPECT_EQ(Source().ConnectionsInit(nullptr, nullptr), -2310);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "every listing of the tick reads the same snapshot";

    ASSERT_EQ(Source().ConnectionsInit(nullptr, "docs"), 3);
    for (int bad : {-1, 3}) {
        EXPECT_EQ(Source().ConnectionName(bad), nullptr);
        EXPECT_EQ(Source().ConnectionUserName(bad), nullptr);
    }
}

// A listing does not depend on a share list having come before it: the first one takes a snapshot
// if there is none, and the next shares it.
TEST_F(SambaSourceTest, ListingsWithoutATickTakeTheirOwnSnapshot) {
    EXPECT_EQ(Connections("docs").size(), 3u);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);
    EXPECT_EQ(Files(nullptr, nullptr).size(), 4u);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);

    runner.Answer(SmbStatusArgv(), Outcome(ProcessResult::Outcome::TimedOut));
    // A share list may not use this snapshot, because other listings have read it, so a new run is
    // started and fails. From then on the older data must be gone, even though it is still recent.
    EXPECT_EQ(Source().SharesInit(nullptr), -1237);
    // The failed tick dropped the old snapshot: nothing stale is listed.
    EXPECT_EQ(Source().ConnectionsInit(nullptr, "docs"), -1237);
    EXPECT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), -1237);
    EXPECT_EQ(Source().FilePath(0), nullptr);
}

// alice and bob share pid 500 and the share docs, so neither the process nor the folder is enough
// to tell their files apart; the uid of the open decides. Matching by file name would fail as
// well, since a.txt is open for both alice and the guest.
TEST_F(SambaSourceTest, FilesOfAConnectionAreThoseItsProcessHoldsOnItsShare) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    // What the refresh cycle does: each connection entry, then the files of its account and share
    // path. Alice and bob share one connection process: each gets the open of its own uid; the
    // guest's a.txt is its own although the file is the same.
    struct Row {
        const char* share;
        std::vector<std::vector<std::string>> filesOfEntry;
    };
    // The entries follow the connection order: bob, nobody, alice for docs, and for public first
    // the client without a session and then the guest. The entry without a user gets no files,
    // although the guest has p.txt open on the same share.
    const Row rows[] = {
        {"docs",
         {{"/srv/docs/b.txt|bob|docs"}, {"/srv/docs/a.txt|nobody|docs"}, {"/srv/docs/a.txt|alice|docs"}}},
        {"public", {{}, {"/srv/public/p.txt|nobody|public"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.share);
        const std::int32_t n = Source().ConnectionsInit(nullptr, row.share);
        ASSERT_EQ(n, static_cast<std::int32_t>(row.filesOfEntry.size()));
        const std::string path = row.share == std::string("docs") ? "/srv/docs/" : "/srv/public";
        for (std::int32_t j = 0; j < n; ++j) {
            // The value is not needed here; the call keeps the sequence of the real caller, which
            // reads the client's name, then its user, and then asks for the files while the
            // connection set is still open.
            Source().ConnectionName(j);
            const std::string account = Source().ConnectionUserName(j);
            EXPECT_EQ(Files(account.c_str(), path.c_str()), row.filesOfEntry[static_cast<size_t>(j)]) << j;
        }
        Source().ConnectionsExit();
    }
}

// Without a matching connection entry the files are chosen by account and folder. Null means no
// restriction, whereas an empty account matches nobody. Accounts are compared with case, so
// "ALICE" finds nothing.
TEST_F(SambaSourceTest, FilesByAccountAndFolderOtherwise) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    struct Case {
        const char *user, *path;
        std::vector<std::string> want;
    };
    // Folders are compared part by part after tidying: "/srv/./docs//" equals "/srv/docs", and
    // "/srv" covers both folders below it, but "/sr" matches nothing although it is a prefix of
    // the text.
    const Case cases[] = {
        // By opening time, then by path (two opens at 12:00:03).
        {nullptr,
         nullptr,
         {"/srv/docs/a.txt|nobody|docs", "/srv/public/p.txt|nobody|public", "/srv/docs/b.txt|bob|docs",
          "/srv/docs/a.txt|alice|docs"}},
        {"nobody", nullptr, {"/srv/docs/a.txt|nobody|docs", "/srv/public/p.txt|nobody|public"}},
        {nullptr,
         "/srv/docs",
         {"/srv/docs/a.txt|nobody|docs", "/srv/docs/b.txt|bob|docs", "/srv/docs/a.txt|alice|docs"}},
        {nullptr,
         "/srv/./docs//",
         {"/srv/docs/a.txt|nobody|docs", "/srv/docs/b.txt|bob|docs", "/srv/docs/a.txt|alice|docs"}},
        {"alice", "/srv/docs/", {"/srv/docs/a.txt|alice|docs"}},
        {"alice", "/srv/public", {}},
        {"ALICE", nullptr, {}},
        {nullptr,
         "/srv",
         {"/srv/docs/a.txt|nobody|docs", "/srv/public/p.txt|nobody|public", "/srv/docs/b.txt|bob|docs",
          "/srv/docs/a.txt|alice|docs"}},
        {nullptr, "/sr", {}},
        {"", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(any)") + " " + (c.path ? c.path : "(any)"));
        EXPECT_EQ(Files(c.user, c.path), c.want);
    }
    ASSERT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), 4);
    for (int bad : {-1, 4}) {
        EXPECT_EQ(Source().FilePath(bad), nullptr);
        EXPECT_EQ(Source().FileUser(bad), nullptr);
        EXPECT_EQ(Source().FileShare(bad), nullptr);
    }
}

// With one tree connect the process alone would tell the share; with two, the folder has to
// decide. Neither definition is written as Samba reports it: one path goes through a link and has
// "/./" in it, the other contains %U. Both have to be resolved before the comparison.
TEST_F(SambaSourceTest, OpensOfAProcessWithSeveralSharesGoByFolderInSambasOwnForm) {
    // One connection process with two tree connects: a share reached through a symbolic link
    // and one whose folder depends on the user. Samba reports the real folder of each open.
    const fs::path real = dir_ / "real", home = dir_ / "users" / "alice";
    fs::create_directories(real);
    fs::create_directories(home);
    fs::create_symlink(real, dir_ / "link");
    runner.Exits(TestParmArgv(), 0,
                 TestParm("[linked]\n\tpath = " + (dir_ / "link").string() +
                          "/./\n[mine]\n\tpath = " + (dir_ / "users").string() + "/%U\n"));
    const auto tcon = [](const char* id, const char* service) {
        return std::string("\"") + id + R"(": {"tcon_id": ")" + id +
               R"(", "session_id": "10", "service": ")" + service + R"(", "machine": "127.0.0.2", )" +
               ServerId("500", "111") + R"(, "connected_at": "2026-12-22T12:00:0)" + id +
               R"(.000000+00:00"})";
    };
    // The open is reported for user "forced" with uid 4000, while the session is alice with uid
    // 1001. That is what a share that forces a user looks like, and it means that matching by uid
    // alone would lose the file.
    const auto open = [](const std::string& folder, const char* name) {
        return "\"" + folder + "/" + name + R"(": {"service_path": ")" + folder + R"(", "filename": ")" +
               name + R"(", "opens": {"500/1": {)" + ServerId("500", "111") +
               R"(, "username": "forced", "uid": 4000, "opened_at": "2026-12-22T12:00:05.000000+00:00"}}})";
    };
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"10": {"session_id": "10", )" + ServerId("500", "111") +
                     R"(, "username": "alice", "uid": 1001, "remote_machine": "127.0.0.2"}}, "tcons": {)" +
                     tcon("1", "linked") + ", " + tcon("2", "mine") + R"(}, "open_files": {)" +
                     open(real.string(), "r.txt") + ", " + open(home.string(), "h.txt") + "}}");
    // The four standard shares, the two added here and IPC$.
    ASSERT_EQ(Source().SharesInit(nullptr), 7);
    // Both paths are spelled exactly as in the definitions, because that is what the share list
    // hands to a caller and what comes back as the folder to search.
    const std::string linkedPath = (dir_ / "link").string() + "/./";
    const std::string minePath = (dir_ / "users").string() + "/%U";
    ASSERT_EQ(Source().ConnectionsInit(nullptr, "linked"), 1);
    ASSERT_STREQ(Source().ConnectionUserName(0), "alice");
    EXPECT_EQ(Files("alice", linkedPath.c_str()),
              (std::vector<std::string>{(real / "r.txt").string() + "|forced|linked"}))
        << "a forced user's open is still the connection's";
    ASSERT_EQ(Source().ConnectionsInit(nullptr, "mine"), 1);
    ASSERT_STREQ(Source().ConnectionUserName(0), "alice");
    // For alice "%U" becomes her account name, so the definition stands for the folder
    // users/alice, where the open is.
    EXPECT_EQ(Files("alice", minePath.c_str()),
              (std::vector<std::string>{(home / "h.txt").string() + "|forced|mine"}));
    Source().ConnectionsExit();
    // By account and folder, the folder as the definition writes it.
    EXPECT_EQ(Files("alice", linkedPath.c_str()).size(), 1u);
    EXPECT_EQ(Files("alice", minePath.c_str()).size(), 1u);
    // The rows show the user Samba reports for the open, "forced", but the filter goes by the
    // account of the connection. Asking for "forced" therefore finds nothing, while asking for
    // alice finds both files.
    EXPECT_EQ(Files("forced", nullptr).size(), 0u) << "the account is the connection's";
}

// An idle server still has its 5 shares, since those come from the configuration. Files and
// sessions give 0, which is a valid empty list and not an error.
TEST_F(SambaSourceTest, NoOpenFilesListingYet) {
    runner.Exits(SmbStatusArgv(), 0, R"({"sessions": {}, "tcons": {}})");
    EXPECT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Source().SessionsInit(nullptr), 0);
}

// The session keys 10, 9 and 300 have to come out as 9, 10, 300, so bob is first. Sorted as text
// they would be 10, 300, 9.
TEST_F(SambaSourceTest, SessionsInNumberOrderAndReusedBriefly) {
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_EQ(Sessions(), (std::vector<std::string>{"127.0.0.2|bob", "127.0.0.2|alice", "127.0.0.3|nobody"}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "the tick's snapshot is fresh enough";
    EXPECT_EQ(Source().SessionUser(3), nullptr);
    EXPECT_EQ(Source().SessionUserName(-1), nullptr);
    EXPECT_EQ(Source().SessionId(-1), 0);

    system.now += 499ms;
    Sessions();
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1);
    // Together with the 499 ms before, this makes exactly 500 ms, at which the snapshot is too
    // old.
    system.now += 1ms;
    runner.Exits(SmbStatusArgv(), 0, kMeasuredJson);
    EXPECT_EQ(Sessions(), (std::vector<std::string>{"127.0.0.1|nobody", "127.0.0.1|smbalice"}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2);
    Sessions();
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2) << "and that one is reused in turn";
}

// Shares, connections, files and sessions each have a set of their own, so closing one leaves the
// others readable. Closing a set twice does no harm and returns 0 again.
TEST_F(SambaSourceTest, ExitForgetsTheSetAndInitReplacesIt) {
    SambaSource& s = Source();
    ASSERT_EQ(s.SharesInit(nullptr), 5);
    ASSERT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    ASSERT_EQ(s.FilesInit(nullptr, nullptr, nullptr), 4);
    ASSERT_EQ(s.SessionsInit(nullptr), 3);
    EXPECT_EQ(s.SharesExit(), 0);
    EXPECT_EQ(s.ShareName(0), nullptr);
    EXPECT_EQ(s.ShareType(0), 65535);
    EXPECT_STREQ(s.ConnectionName(0), "127.0.0.2") << "each kind keeps its own set";
    EXPECT_EQ(s.ConnectionsExit(), 0);
    EXPECT_EQ(s.ConnectionName(0), nullptr);
    EXPECT_EQ(s.FilesExit(), 0);
    EXPECT_EQ(s.FilePath(0), nullptr);
    EXPECT_EQ(s.SessionsExit(), 0);
    EXPECT_EQ(s.SessionUser(0), nullptr);
    EXPECT_EQ(s.SharesExit(), 0);
    EXPECT_EQ(s.ConnectionsExit(), 0);
    EXPECT_EQ(s.FilesExit(), 0);
    EXPECT_EQ(s.SessionsExit(), 0);

    ASSERT_EQ(s.ConnectionsInit(nullptr, "docs"), 3);
    // Opens a second list without closing the first. The new one must replace it completely:
    // public has 2 entries, so index 2, which was valid for docs, now gives null.
    ASSERT_EQ(s.ConnectionsInit(nullptr, "public"), 2);
    EXPECT_STREQ(s.ConnectionName(0), "127.0.0.9");
    EXPECT_EQ(s.ConnectionName(2), nullptr);
}

// The sets must hold their own data and not refer to the snapshot. Here the snapshot is replaced
// by an empty one while both sets are open, and the last connection and the last file must still
// read as before.
TEST_F(SambaSourceTest, ASetOutlivesTheSnapshotItWasMadeFrom) {
    // An agent's peer may open a listing, start the next tick and only then read it.
    ASSERT_EQ(Source().ConnectionsInit(nullptr, "docs"), 3);
    ASSERT_EQ(Source().FilesInit(nullptr, nullptr, nullptr), 4);
    runner.Exits(SmbStatusArgv(), 0, R"({"sessions": {}, "tcons": {}})");
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    EXPECT_STREQ(Source().ConnectionName(2), "127.0.0.2");
    EXPECT_STREQ(Source().FilePath(3), "/srv/docs/a.txt");
}

// A kick made outside a session listing takes a new snapshot even if a recent one exists, since
// the process behind a client may have changed. Afterwards that snapshot is dropped, so the next
// listing does not show the client that was just removed.
TEST_F(SambaSourceTest, KickEndsEachConnectionProcessOfTheClientOnce) {
    Source().SharesInit(nullptr);
    const int before = runner.CallCount({"smbstatus"});
    // Two sessions on pid 500: the process is ended once.
    EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.2", nullptr, 7), 0);
    EXPECT_EQ(system.terminated, (std::vector<long>{500}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), before + 1) << "alone, decided on a fresh snapshot";
    Source().SessionsInit(nullptr);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), before + 2) << "the kicked state is not listed again";
}

// While a session list is open, kicks use the snapshot it came from, so the decision fits the rows
// being worked through and no run is needed per client. The order is bob, alice, guest: the first
// kick ends pid 500, the second finds it gone and still reports 0, and the third ends pid 600.
TEST_F(SambaSourceTest, ASweepDecidesOnItsSessionListing) {
    // "Disconnect all": the tick's snapshot lists the sessions and every kick reads it; the
    // client's second session finds its process already ended, which is no failure.
    ASSERT_EQ(Source().SharesInit(nullptr), 5);
    ASSERT_EQ(Source().SharesExit(), 0);
    const std::int32_t n = Source().SessionsInit(nullptr);
    ASSERT_EQ(n, 3);
    std::vector<std::int32_t> results;
    for (std::int32_t i = 0; i < n; ++i)
        results.push_back(
            Source().KickUser(nullptr, ("\\\\" + std::string(Source().SessionUser(i))).c_str(), nullptr, 0));
    EXPECT_EQ(results, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(system.terminated, (std::vector<long>{500, 600}));
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 1) << "one snapshot for the tick and its sweep";
    EXPECT_EQ(Source().SessionsExit(), 0);
    Source().SessionsInit(nullptr);
    EXPECT_EQ(runner.CallCount({"smbstatus"}), 2) << "what it ended is not listed again";
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// The client may be given with or without the two backslashes and has to match in full, so
// "127.0.0" finds nobody. A null or empty user means any user of that client; otherwise the name
// must match including its case. No match gives 2312 and ends nothing.
TEST_F(SambaSourceTest, KickSelection) {
    struct Case {
        const char *client, *user;
        std::int32_t want;
        std::vector<long> terminated;
    };
    const Case cases[] = {
        {"\\\\127.0.0.3", nullptr, 0, {600}},  {"127.0.0.3", nullptr, 0, {600}},
        {"\\\\127.0.0.2", "bob", 0, {500}},    {"\\\\127.0.0.2", "", 0, {500}},
        {"\\\\127.0.0.2", "nobody", 2312, {}}, {"\\\\127.0.0.2", "BOB", 2312, {}},
        {"\\\\127.0.0.4", nullptr, 2312, {}},  {"\\\\", nullptr, 2312, {}},
        {nullptr, nullptr, 2312, {}},          {"\\\\127.0.0", nullptr, 2312, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client ? c.client : "(null)") + " " + (c.user ? c.user : "(null)"));
        system.terminated.clear();
        // The kick before may have removed a process from the table. Without putting it back, a
        // later case would find pid 500 or 600 already gone and end nothing.
        system.Serve({500, 600, 700});
        EXPECT_EQ(Source().KickUser(nullptr, c.client, c.user, 0), c.want);
        EXPECT_EQ(system.terminated, c.terminated);
    }
}

// Samba may report a client by name and not by address. Such a name is compared without case,
// whereas the user name in the same call still has to match exactly.
TEST_F(SambaSourceTest, KickMatchesNetbiosNamesWithoutCase) {
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"1": {"session_id": "1", )" + ServerId("500", "111") +
                     R"(, "username": "alice", "remote_machine": "alicepc"}}})");
    EXPECT_EQ(Source().KickUser(nullptr, "\\\\ALICEPC", "alice", 0), 0);
    EXPECT_EQ(system.terminated, (std::vector<long>{500}));
}

// Between the snapshot and the kick a pid may have ended and been given to something else, so the
// pid alone is no proof. Program, parent and the unique id in the lock folder must all agree
// before a signal is sent. The table breaks one condition at a time and then goes through the
// errors of the kill itself.
TEST_F(SambaSourceTest, KickEndsOnlyAConnectionProcessOfThisServerThatSambaKnowsAsIt) {
    struct Case {
        const char* what;
        std::optional<ISambaSystem::Process> process;  // at pid 600 now
        std::optional<std::string> record;             // the unique id smbd keeps for pid 600
        std::optional<int> killErrno;
        std::int32_t want;
        bool terminated;
    };
    const ISambaSystem::Process child{true, "smbd", kSmbdPid};
    // A process that is gone, before the kill or during it (ESRCH), counts as success, since the
    // client is disconnected either way. EPERM becomes 5 and other errors 2214. `terminated` is
    // true when a kill was attempted, whatever came of it.
    const Case cases[] = {
        {"every check holds", child, "222", std::nullopt, 0, true},
        {"gone since the snapshot", std::nullopt, "222", std::nullopt, 0, false},
        {"no record", child, std::nullopt, std::nullopt, 2214, false},
        {"another process's record (a pid taken again)", child, "999", std::nullopt, 2214, false},
        {"another program at the pid", ISambaSystem::Process{true, "/usr/bin/python3", kSmbdPid}, "222",
         std::nullopt, 2214, false},
        {"a program only named smbd", ISambaSystem::Process{true, "/tmp/smbd", kSmbdPid}, "222", std::nullopt,
         2214, false},
        {"another server's smbd", ISambaSystem::Process{true, "smbd", 1}, "222", std::nullopt, 2214, false},
        {"gone meanwhile", child, "222", ESRCH, 0, true},
        {"not permitted", child, "222", EPERM, 5, true},
        {"other failure", child, "222", EINVAL, 2214, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system.terminated.clear();
        system.terminateErrno.clear();
        // Pid 600 is left out here and added just below if the case has one, so a case without a
        // process starts with the pid truly absent.
        system.Serve({500, 700});
        if (c.process)
            system.processes[600] = *c.process;
        fs::remove(dir_ / "lock" / "msg.lock" / "600");
        if (c.record)
            WriteLockFile(600, *c.record);
        if (c.killErrno)
            system.terminateErrno[600] = *c.killErrno;
        log.lines.clear();
        EXPECT_EQ(Source().KickUser(nullptr, "\\\\127.0.0.3", nullptr, 0), c.want);
        EXPECT_EQ(system.terminated, c.terminated ? std::vector<long>{600} : std::vector<long>{});
        // A kill that was refused by the checks has to say so in the log with pid and client,
        // because the return code is the same 2214 as for a kill that failed.
        if (c.want == 2214 && !c.terminated) {
            ASSERT_EQ(log.lines.size(), 1u) << "a refused kill is logged";
            EXPECT_NE(log.lines[0].find("did not end process 600 of client 127.0.0.3"), std::string::npos)
                << log.lines[0];
        }
    }
}

// The session claims the main smbd as its process. Ending that one would take the whole server
// down for everybody, so the kick must fail. Its parent is 1 and not the main smbd, which sets it
// apart from a connection process.
TEST_F(SambaSourceTest, KickNeverEndsTheMainSmbd) {
    runner.Exits(SmbStatusArgv(), 0,
                 R"({"sessions": {"1": {"session_id": "1", )" + ServerId(std::to_string(kSmbdPid), "1") +
                     R"(, "username": "x", "remote_machine": "127.0.0.5"}}})");
    EXPECT_NE(Source().KickUser(nullptr, "\\\\127.0.0.5", nullptr, 0), 0);
    EXPECT_TRUE(system.terminated.empty());
}

}  // namespace
}  // namespace vantry::test
