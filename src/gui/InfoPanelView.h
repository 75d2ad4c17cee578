#pragma once
// A "Network Information" panel beside a connection tree: caption labels on the left, value
// labels on the right, named after the texts they show (EnTiCuLabel, ...).
#include <QGroupBox>
#include <string>
#include <utility>
#include <vector>

#include "core/InfoPanel.h"

class QLabel;

namespace vantry {

class InfoPanelView final : public QGroupBox {
    Q_OBJECT
  public:
    InfoPanelView(WhichTree tree, QWidget* parent);

    void Show(const CurrentInfo& info);
    void Show(const FormerInfo& info);

    // The value label of that name, or null.
    QLabel* Value(const char* name) const;

  private:
    QLabel* AddRow(const char* caption, const char* name);

    std::vector<std::pair<const char*, QLabel*>> values_;
};

}  // namespace vantry
