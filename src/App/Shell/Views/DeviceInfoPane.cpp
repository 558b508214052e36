#include "App/Shell/Views/DeviceInfoPane.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Shell/ViewModel/LivePanelContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

namespace deviceinfo_detail {

QLabel* infoLabel(const std::string& text, double size, QFont::Weight weight, const QColor& colour,
                  QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(ShellStyle::font(size, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace deviceinfo_detail

DeviceInfoPane::DeviceInfoPane(const ShellInventory& inventory, ShellLivePanel& live,
                               std::shared_ptr<DeviceDialogDismissal> dialog, QWidget* parent)
    : QWidget(parent) {
    using namespace deviceinfo_detail;
    setObjectName(QStringLiteral("DeviceInfoPane"));
    setFixedWidth(paneWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(infoLabel("Device Info", 22, QFont::Normal, ShellStyle::primary(), this));
    for (const DeviceInfoContent::Row& row : DeviceInfoContent::of(inventory, live).rows) {
        if (row.label.empty()) {
            QLabel* line = infoLabel(row.value, 13, QFont::Normal, ShellStyle::secondary(), this);
            line->setWordWrap(true);
            column->addWidget(line);
            continue;
        }
        auto* line = new QHBoxLayout();
        line->addWidget(infoLabel(row.label, 13, QFont::Normal, ShellStyle::primary(), this));
        line->addStretch(1);
        QLabel* value = infoLabel(row.value, 13, QFont::Normal, ShellStyle::secondary(), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(value);
        column->addLayout(line);
    }
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    done_ = new PaneButton(QStringLiteral("Done"), PaneButton::Kind::primary, this);
    done_->setObjectName(QStringLiteral("Done"));
    done_->setDefault(true);
    QObject::connect(done_, &QPushButton::clicked, this, [dialog] {
        if (dialog) {
            (*dialog)();
        }
    });
    buttons->addWidget(done_);
    column->addLayout(buttons);
}

} // namespace obrisk
