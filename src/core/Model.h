#pragma once
// The connection model: the server list, the two trees that carry the connection objects, and
// the user counters.
#include <cstdint>
#include <string>
#include <utility>

#include "core/NodeTree.h"
#include "core/ServerList.h"

namespace vantry {

class IMainView;

class ConnectionModel {
  public:
    explicit ConnectionModel(IMainView& view, ServerContext context = {})
        : Context(std::move(context)), view_(view) {}
    ~ConnectionModel();
    // Its computers point at Context.
    ConnectionModel(const ConnectionModel&) = delete;
    ConnectionModel& operator=(const ConnectionModel&) = delete;

    // Handed to every computer added; declared first, so it outlives them.
    ServerContext Context;

    // Open connections only; points at objects it does not own.
    NodeTree TreeViewCurrent{false};
    // Every remembered connection; owns the user, share and file objects.
    NodeTree TreeViewFormer{true};
    ServerChain ServerList;

    std::int32_t CurrentUserCount() const { return currentUserCount_; }
    void SetCurrentUserCount(std::int32_t n);
    void UpdateAppIcon();

    std::int32_t FormerUserCount = 0;

    // Counts the changes to the open connections: a user, share or file that comes or ends, a
    // computer added or deleted, a disconnection. The refresh leaves out its walk of a computer
    // whose listing is the one it walked last only while this still reads as after that walk.
    std::uint64_t Changes() const { return changes_; }
    void Changed() { ++changes_; }

    // A new monitored computer: its record at the head of the server list and a root entry
    // with the computer image in each tree. The name is stored as given.
    ServerNodeT& AddComputer(std::string name, std::string password, bool viaAgent);

  private:
    IMainView& view_;
    std::int32_t currentUserCount_ = 0;
    std::uint64_t changes_ = 0;
};

}  // namespace vantry
