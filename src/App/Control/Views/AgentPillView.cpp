#include "App/Control/Views/AgentPillView.h"

#include "App/Control/AgentPill.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/WidgetMotion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrisk {

AgentPillView::AgentPillView(QWidget* parent)
    : AgentCapsule(parent, 12, 6, 5), title_(label(this, 11, QFont::DemiBold)),
      call_(label(this, 11, QFont::Normal, true)), callFade_(new MotionValue(StageMotion::quick, 1, this)),
      takeBack_(
          new PaneButton(QString::fromUtf8(AgentPill::takeBackTitle.data(), AgentPill::takeBackTitle.size()),
                         PaneButton::Kind::destructive, this)) {
    callFade_->onChange = [this](double shown) { setOpacity(call_, shown); };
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

    takeBack_->setObjectName("Take Control Back");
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
    const QString before = call_->isVisible() ? call_->text() : QString();
    call_->setVisible(line.has_value());
    if (line) {
        setElided(call_, QString::fromStdString(*line), textWidth);
    }
    // The old line fades out where it stood while the new one fades in over it.
    if (line && !before.isEmpty() && call_->text() != before && MotionValue::playsIn(this)) {
        QString after = call_->text();
        call_->setText(before);
        QPixmap old = call_->grab();
        call_->setText(after);
        auto* gone = new FadingPicture(
            old, call_->geometry(), StageMotion::quick,
            [](double in) { return StageMotion::Look{.opacity = in}; }, {}, this);
        gone->show();
        callFade_->jump(0);
        callFade_->setTarget(1);
    }
    setAccessibleName(QString::fromStdString(AgentPill::accessibilityLabel(activity.client, deviceName)));
    adjustSize();
}

} // namespace obrisk
