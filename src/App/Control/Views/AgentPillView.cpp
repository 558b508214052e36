#include "App/Control/Views/AgentPillView.h"

#include "App/Control/AgentPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrisk {

AgentPillView::AgentPillView(QWidget* parent)
    : AgentCapsule(parent, 12, 6, 5), title_(label(this, 11, QFont::DemiBold)),
      call_(label(this, 11, QFont::Normal, true)),
      takeBack_(new QPushButton(
          QString::fromUtf8(AgentPill::takeBackTitle.data(), AgentPill::takeBackTitle.size()), this)) {
    QLabel* sparkle = label(this, 11, QFont::Normal);
    sparkle->setForegroundRole(QPalette::Highlight);
    setSymbol(sparkle, "sparkle", 12);
    row()->addWidget(sparkle);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(title_);
    lines->addWidget(call_);
    call_->setForegroundRole(QPalette::PlaceholderText);
    row()->addLayout(lines);

    // The destructive kind of the pane buttons: red text on the usual button.
    takeBack_->setObjectName("Take Control Back");
    QPalette destructive = takeBack_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x30, 0x2a));
    takeBack_->setPalette(destructive);
    takeBack_->setCursor(Qt::PointingHandCursor);
    connect(takeBack_, &QPushButton::clicked, this, [this] {
        if (stop_) {
            stop_();
        }
    });
    row()->addWidget(takeBack_);
}

void AgentPillView::setInputs(const AgentActivity& activity, const std::string& deviceName,
                              const std::optional<AgentCallRecord>& call, std::function<void()> stop) {
    stop_ = std::move(stop);
    setElided(title_, QString::fromStdString(AgentPill::title(activity.client, deviceName)), textWidth);
    std::optional<std::string> line = AgentPill::callLine(call);
    call_->setVisible(line.has_value());
    if (line) {
        setElided(call_, QString::fromStdString(*line), textWidth);
    }
    setAccessibleName(QString::fromStdString(AgentPill::accessibilityLabel(activity.client, deviceName)));
    adjustSize();
}

} // namespace obrisk
