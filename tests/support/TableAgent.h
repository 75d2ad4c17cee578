#pragma once
// An agent that answers each command from a table of replies ("0" for any other), from any
// thread; the table may change between reads. What its reader distrusted is kept.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AgentStream.h"

namespace vantry::test {

class TableAgent final : public TAgentStream {
  public:
    TableAgent() = default;
    explicit TableAgent(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {}

    void Set(std::map<std::string, std::string> replies) {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
    }
    std::string Request(std::string_view command) override {
        std::lock_guard lock(mutex_);
        auto it = replies_.find(std::string(command));
        return it != replies_.end() ? it->second : "0";
    }
    bool Reopen() override { return true; }
    void Distrust(const std::string& why) override {
        std::lock_guard lock(mutex_);
        distrusted_.push_back(why);
    }
    std::vector<std::string> Distrusted() {
        std::lock_guard lock(mutex_);
        return distrusted_;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    std::vector<std::string> distrusted_;
};

}  // namespace vantry::test
