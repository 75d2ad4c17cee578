#pragma once
// A refresh cycle over the real Samba source, against one private smbd shared by a test suite
// (inside scripts/netns-run, so each client address is also the connection's source address).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/Server.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "support/FakeView.h"
#include "support/PrivateSambaTest.h"
#include "support/SmbClient.h"
#include "support/TickHarness.h"

namespace vantry::test {

class SambaTickTest : public PrivateSambaTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<SmbClient> Connect(const std::string& ip, const std::string& share,
                                       const std::string& user = "", const std::string& password = "");
    // Ticks until the condition holds; the server's state follows the clients asynchronously.
    bool TickUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

    UserNodeT* User(const std::string& client) { return FindUserNode(local_->Users, client); }
    ShareNodeT* ShareOf(const std::string& client, const std::string& share);
    static TreeNode* Child(const TreeNode& parent, const std::string& text);
    void ExpectNoDiagnosticStop();

    PosixProcessRunner runner_;
    FakeLog log_;
    std::unique_ptr<SambaSource> source_;
    std::unique_ptr<TickHarness> h_;
    ServerNodeT* local_ = nullptr;
};

}  // namespace vantry::test
