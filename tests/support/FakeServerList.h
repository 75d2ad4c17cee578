#pragma once
// The server list as a window would hold it: the rows the computers' logic shows, their overlays,
// the rows it removes.
#include <algorithm>
#include <string>
#include <vector>

#include "netinfo/Computers.h"

namespace vantry::test {

class FakeServerList {
  public:
    std::vector<ServerListRow> rows;
    int shown = 0;  // how often the whole list was shown

    ServerListHooks Hooks() {
        return {[this](const std::vector<ServerListRow>& r) {
                    rows = r;
                    ++shown;
                },
                [this](const std::string& caption, int overlay) {
                    if (ServerListRow* row = Row(caption))
                        row->Overlay = overlay;
                },
                [this](const std::string& caption) {
                    std::erase_if(rows, [&](const ServerListRow& r) { return r.Caption == caption; });
                }};
    }
    ServerListRow* Row(const std::string& caption) {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const ServerListRow& r) { return r.Caption == caption; });
        return it == rows.end() ? nullptr : &*it;
    }
    std::vector<std::string> Captions() const {
        std::vector<std::string> c;
        for (const auto& r : rows)
            c.push_back(r.Caption);
        return c;
    }
};

}  // namespace vantry::test
