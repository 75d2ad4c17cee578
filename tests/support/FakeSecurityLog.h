/*
 * Stores each event with its kind, text and fields under a mutex, so writers on other threads and
 * a test reading the records do not collide.
 */
#pragma once
// Keeps the security events meant for the journal; any thread may write (the agent's listener).
#include <mutex>
#include <string>
#include <vector>

#include "platform/SecurityLog.h"

namespace vantry::test {

class FakeSecurityLog final : public ISecurityLog {
  public:
    struct Record {
        SecurityEvent kind;
        std::string text;
        SecurityFields fields;
        // The first field of that name wins; a missing one gives a marker text, which tells it
        // from an empty value.
        std::string Field(const std::string& name) const {
            for (const auto& [n, v] : fields) {
                if (n == name)
                    return v;
            }
            return "<none>";
        }
    };
    void Event(SecurityEvent kind, const std::string& text, const SecurityFields& fields) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({kind, text, fields});
    }
    // Returns a copy, so a test can walk through it while events still arrive.
    std::vector<Record> Records() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace vantry::test
