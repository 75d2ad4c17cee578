// The connection check of a named computer against a private smbd (inside scripts/netns-run).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/AdminShare.h"
#include "support/PrivateSambaTest.h"

// libsmbclient 4.17 loses a copy of its log file name in every smbc_new_context (116 bytes,
// talloc'd in debug_set_logfile). Only the Samba libraries use talloc here, and talloc has no
// frame pointers, so the library is the one thing the report can be matched on.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtalloc.so\n";
}

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

class AdminShareCheck : public PrivateSambaTest {
  protected:
    static SmbLogon Logon(const char* user, int port = 0) {
        SmbLogon logon;
        logon.User = user;
        logon.Port = port ? port : samba_->Port();
        logon.ClientConf = samba_->ClientConfPath();
        return logon;
    }
    static int Check(const char* user, const std::string& name, const std::string& password, int port = 0) {
        SmbAdminShare admin(Logon(user, port));
        return admin.Connect(name, password);
    }
};

TEST_F(AdminShareCheck, RightPasswordConnectsAndLeavesNoConnectionBehind) {
    EXPECT_EQ(Check(kAlice.name, "\\\\127.0.0.1", kAlice.password), adminerr::kOk);
    EXPECT_EQ(Check(kBob.name, "127.0.0.1", kBob.password), adminerr::kOk)
        << "a name typed without backslashes";
    EXPECT_TRUE(samba_->WaitForConnectionCount(0, 15s)) << "the check's connection was closed";
}

TEST_F(AdminShareCheck, RefusedPasswordAsksForAnother) {
    EXPECT_EQ(Check(kAlice.name, "\\\\127.0.0.1", "wrong"), adminerr::kInvalidPassword);
    EXPECT_EQ(Check(kAlice.name, "\\\\127.0.0.1", ""), adminerr::kInvalidPassword)
        << "no anonymous session instead";
    EXPECT_EQ(Check(kBob.name, "\\\\127.0.0.1", kAlice.password), adminerr::kInvalidPassword)
        << "another account's password";
}

TEST_F(AdminShareCheck, GuestSessionOfAGuestMappingServerIsAWrongPassword) {
    // The server maps unknown users to its guest ("map to guest = bad user"): without a check of
    // the session, each of these would pass without any password having been checked.
    for (const char* user : {"no-such-user-here", "root", "nobody", "NOBODY"}) {
        EXPECT_EQ(Check(user, "\\127.0.0.1", "wrong"), adminerr::kInvalidPassword) << user;
        EXPECT_EQ(Check(user, "\\127.0.0.1", ""), adminerr::kInvalidPassword) << user;
    }
    EXPECT_EQ(Check(kAlice.name, "\\127.0.0.1", kAlice.password), adminerr::kOk)
        << "a real account still passes";
}

TEST_F(AdminShareCheck, EachCheckLogsOnAfresh) {
    SmbAdminShare admin(Logon(kAlice.name));
    EXPECT_EQ(admin.Connect("\\\\127.0.0.1", kAlice.password), adminerr::kOk);
    EXPECT_EQ(admin.Connect("\\\\127.0.0.1", "wrong"), adminerr::kInvalidPassword)
        << "the earlier session is not used again";
    EXPECT_EQ(admin.Connect("\\\\127.0.0.1", kAlice.password), adminerr::kOk);
}

TEST_F(AdminShareCheck, NobodyListeningIsNotReachable) {
    EXPECT_EQ(Check(kAlice.name, "\\\\127.0.0.1", kAlice.password, samba_->Port() + 1),
              adminerr::kBadNetPath);
}

TEST_F(AdminShareCheck, LocalComputerIsNeverContacted) {
    // Nothing listens on that port: a check would fail.
    EXPECT_EQ(Check(kAlice.name, "", "anything", samba_->Port() + 1), adminerr::kOk);
}

// The client library is loaded by the first check that contacts a computer, not before.
TEST_F(AdminShareCheck, OnlyACheckThatContactsAComputerLoadsTheClientLibrary) {
    SmbAdminShare admin(Logon(kAlice.name));
    EXPECT_EQ(admin.Connect("", "anything"), adminerr::kOk);
    EXPECT_EQ(admin.Connect("\\\\not a name", "anything"), adminerr::kBadNetPath);
    EXPECT_FALSE(admin.LibraryLoaded());
    EXPECT_EQ(admin.Connect("\\\\127.0.0.1", kAlice.password), adminerr::kOk);
    EXPECT_TRUE(admin.LibraryLoaded());
    EXPECT_EQ(admin.Connect("\\\\127.0.0.1", "wrong"), adminerr::kInvalidPassword) << "and serves the next";
}

TEST_F(AdminShareCheck, NameCannotCarryItsOwnLogonOrPath) {
    // Either would log on as Alice if the name reached the URL.
    EXPECT_EQ(Check(kBob.name, "\\\\smbalice:AlicePass1@127.0.0.1", ""), adminerr::kBadNetPath);
    EXPECT_EQ(Check(kBob.name, "\\\\127.0.0.1/IPC$?user=smbalice%AlicePass1", ""), adminerr::kBadNetPath);
}

TEST_F(AdminShareCheck, PasswordIsNotWrittenToTheClientLog) {
    const std::string secret = "Secret-8c1f";
    Check(kAlice.name, "\\\\127.0.0.1", secret);
    std::ifstream log(samba_->Dir() + "/log/client.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str().find(secret), std::string::npos);
}

}  // namespace
}  // namespace vantry::test
