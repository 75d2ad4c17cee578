#pragma once
// The Shares page: the monitored computers on the left, the selected computer's shared folders
// and print queues on the right, with the popups that reconnect or delete a computer and show a
// local share's properties.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "netinfo/Computers.h"
#include "netinfo/SharesView.h"

class QAction;
class QListWidget;
class QMenu;
class QTreeWidget;

namespace vantry {

class IItemProperties;
class NodeIcons;

class TSharesPage final : public QWidget {
    Q_OBJECT
  public:
    // None is owned; all must outlive the page. env.List is best set to Hooks() once the page
    // exists.
    TSharesPage(ComputersEnv& env, const NodeIcons& icons, IItemProperties& properties,
                QWidget* parent = nullptr);

    // Show, Mark and Remove bound to this page's server list, for ComputersEnv::List and for the
    // model's row mark; they do nothing once the page is gone.
    ServerListHooks Hooks();
    // The page was entered: the server list is rebuilt from the model.
    void Enter();
    // The text shown for the local computer's row, whose caption is empty.
    void SetLocalComputerText(const QString& text);

    // Runs the handlers that may meet a fatal result (a failed release of a listing); set it to
    // the refresh cycle's RunGuarded. Unset, handlers run as they are.
    std::function<void(const std::function<void()>&)> RunGuarded;
    // The share list was filled anew.
    std::function<void()> SharesListed;

    // Empty the server list, show these rows (in their order), select the first.
    void ShowRows(const std::vector<ServerListRow>& rows);
    // The overlay of the row with that caption; the selected row's shares follow its state.
    void MarkRow(const std::string& caption, int overlay);
    void RemoveRow(const std::string& caption);
    // Empties the share list; the server list and its selection stay.
    void ClearShares();
    // While held, a selected computer lists no shares: the server list is kept as usual, the
    // share list stays empty. The window holds it until nobody can have seen the page yet.
    void HoldShareListing(bool held) { listingHeld_ = held; }
    bool ShareListingHeld() const { return listingHeld_; }

    const std::vector<ServerListRow>& Rows() const { return rows_; }
    const std::vector<ShareRow>& Shares() const { return shares_; }
    const ServerListRow* SelectedServer() const;
    const ShareRow* SelectedShare() const;

    QListWidget& ServerList() const { return *servers_; }
    QTreeWidget& ShareList() const { return *shareList_; }
    QMenu& ServerPopup() const { return *serverPopup_; }
    QMenu& SharesPopup() const { return *sharesPopup_; }
    QAction& ConnectAction() const { return *connect_; }
    QAction& DeleteAction() const { return *delete_; }
    QAction& PropertiesAction() const { return *properties_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Guarded(const std::function<void()>& handler);
    QString DisplayText(const ServerListRow& row) const;
    void ListShares();
    void FillShareList();
    void ShowServerPopup(const QPoint& pos);
    void ShowSharesPopup(const QPoint& pos);
    void ConnectSelected();
    void DeleteSelected();
    void ShowSelectedProperties();

    ComputersEnv& env_;
    const NodeIcons& icons_;
    IItemProperties& itemProperties_;
    QString localText_;
    std::vector<ServerListRow> rows_;
    std::vector<ShareRow> shares_;
    QListWidget* servers_ = nullptr;
    QTreeWidget* shareList_ = nullptr;
    QMenu* serverPopup_ = nullptr;
    QMenu* sharesPopup_ = nullptr;
    QAction* connect_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* properties_ = nullptr;
    // Set by the last right press on the share list: over a row, the popup is offered.
    bool sharesPopupArmed_ = false;
    bool listingHeld_ = false;
};

}  // namespace vantry
