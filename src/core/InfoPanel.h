#pragma once
// The "Network Information" panels of the two tree pages: the texts of their value labels.
#include <string>

#include "platform/Clock.h"

namespace vantry {

class ConnectionModel;
class IMainView;
class IClock;
class TreeNode;
class TUser;

// A duration as "hh:mm:ss" (whole days dropped), or "Error!" when end is before start.
std::string DiffTime(TimeStamp start, TimeStamp end);

// The user a node of level 1, 2 or 3 belongs to; null for a computer.
TUser* UserOfNode(const TreeNode& node);

enum class WhichTree { Current, Former };

struct CurrentInfo {
    std::string EnTiCuLabel, EnDaCuLabel, CoCuLabel, IdCuLabel, IPCuLabel, IPTextCuLabel, UserNameCuLabel;
};

struct FormerInfo {
    std::string EnTiFoLabel, EnDaFoLabel, EnStFoLabel, ExTiFoLabel, ExDaFoLabel, ExStFoLabel, CoTiFoLabel,
        IPFormerLabel, IPTextFoLabel, UserNameFoLabel;
};

class InfoPanels {
  public:
    InfoPanels(ConnectionModel& model, IMainView& view, IClock& clock)
        : model_(model), view_(view), clock_(clock) {}

    CurrentInfo Current;
    FormerInfo Former;

    // Fill the panel of that tree from its selected node (callers make sure there is one).
    void ShowInfo(WhichTree tree);
    void ShowNoInfo(WhichTree tree);
    // ShowInfo when the tree has a selection, else ShowNoInfo.
    void ShowSelection(WhichTree tree);

  private:
    ConnectionModel& model_;
    IMainView& view_;
    IClock& clock_;
};

}  // namespace vantry
