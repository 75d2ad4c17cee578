/*
 * Lays out one panel of captions and value labels for either the current or the former tree and
 * fills it from the matching info struct. The constructor creates the rows and records each value
 * label under its name; Show then finds the labels by those names. The names in the constructor
 * and in Show must therefore agree, as a text whose label is not found is dropped silently.
 */
#include "gui/InfoPanelView.h"

#include "core/Escape.h"

#include <QFormLayout>
#include <QLabel>
#include <cstring>

namespace vantry {

namespace {

// A minimum only: longer texts can still widen the column.
constexpr int kValueWidth = 130;

}  // namespace

InfoPanelView::InfoPanelView(WhichTree tree, QWidget* parent) : QGroupBox(tr("Network Information"), parent) {
    setObjectName(tree == WhichTree::Current ? QStringLiteral("currentInfo") : QStringLiteral("formerInfo"));
    // Becomes the widget's layout through its parent argument; AddRow relies on that and must not
    // run earlier.
    auto* layout = new QFormLayout(this);
    layout->setLabelAlignment(Qt::AlignRight);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    if (tree == WhichTree::Current) {
        AddRow("Enter time:", "EnTiCuLabel");
        AddRow("Enter date:", "EnDaCuLabel");
        AddRow("Connected time:", "CoCuLabel");
        AddRow("Idle time:", "IdCuLabel");
        AddRow("IP address:", "IPCuLabel");
        // The empty caption makes this a second line under the IP address.
        AddRow("", "IPTextCuLabel");
        AddRow("User:", "UserNameCuLabel");
    } else {
        AddRow("Enter time:", "EnTiFoLabel");
        AddRow("Enter date:", "EnDaFoLabel");
        AddRow("Enter status:", "EnStFoLabel");
        AddRow("Exit time:", "ExTiFoLabel");
        AddRow("Exit date:", "ExDaFoLabel");
        AddRow("Exit status:", "ExStFoLabel");
        AddRow("Connected time:", "CoTiFoLabel");
        AddRow("IP address:", "IPFormerLabel");
        AddRow("", "IPTextFoLabel");
        AddRow("User:", "UserNameFoLabel");
    }
}

QLabel* InfoPanelView::AddRow(const char* caption, const char* name) {
    auto* value = new QLabel(this);
    value->setObjectName(QString::fromLatin1(name));
    value->setMinimumWidth(kValueWidth);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QFormLayout*>(layout())->addRow(QString::fromLatin1(caption), value);
    // Only the pointer to the name is stored, so names must outlive the panel, as string literals
    // do. The label itself belongs to the panel as its Qt parent.
    values_.emplace_back(name, value);
    return value;
}

QLabel* InfoPanelView::Value(const char* name) const {
    for (const auto& [n, label] : values_) {
        // Compares the characters, since equal literals in different places need not share an
        // address.
        if (std::strcmp(n, name) == 0)
            return label;
    }
    return nullptr;
}

void InfoPanelView::Show(const CurrentInfo& info) {
    // Holds pointers into info, so no text is copied before it is escaped.
    const std::pair<const char*, const std::string*> texts[] = {
        {"EnTiCuLabel", &info.EnTiCuLabel},
        {"EnDaCuLabel", &info.EnDaCuLabel},
        {"CoCuLabel", &info.CoCuLabel},
        {"IdCuLabel", &info.IdCuLabel},
        {"IPCuLabel", &info.IPCuLabel},
        {"IPTextCuLabel", &info.IPTextCuLabel},
        {"UserNameCuLabel", &info.UserNameCuLabel},
    };
    for (const auto& [name, text] : texts) {
        // Null when the panel was built for the other tree; such a call changes nothing.
        if (QLabel* label = Value(name))
            label->setText(QString::fromStdString(EscapeControls(*text)));
    }
}

void InfoPanelView::Show(const FormerInfo& info) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"EnTiFoLabel", &info.EnTiFoLabel},     {"EnDaFoLabel", &info.EnDaFoLabel},
        {"EnStFoLabel", &info.EnStFoLabel},     {"ExTiFoLabel", &info.ExTiFoLabel},
        {"ExDaFoLabel", &info.ExDaFoLabel},     {"ExStFoLabel", &info.ExStFoLabel},
        {"CoTiFoLabel", &info.CoTiFoLabel},     {"IPFormerLabel", &info.IPFormerLabel},
        {"IPTextFoLabel", &info.IPTextFoLabel}, {"UserNameFoLabel", &info.UserNameFoLabel},
    };
    for (const auto& [name, text] : texts) {
        if (QLabel* label = Value(name))
            label->setText(QString::fromStdString(EscapeControls(*text)));
    }
}

}  // namespace vantry
