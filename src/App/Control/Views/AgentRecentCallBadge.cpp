#include "App/Control/Views/AgentRecentCallBadge.h"

#include "App/Control/AgentRecentCall.h"
#include "Runtime/Clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace obrisk {

AgentRecentCallBadge::AgentRecentCallBadge(QWidget* parent, Now now)
    : AgentCapsule(parent, 12, 12, 6),
      now_(now ? std::move(now) : Now([] { return Clock::live().wallNow(); })),
      text_(label(this, 11, QFont::Medium)), outcome_(label(this, 11, QFont::Medium)),
      timer_(new QTimer(this)) {
    QLabel* sparkle = label(this, 11, QFont::Medium);
    sparkle->setForegroundRole(QPalette::PlaceholderText);
    setSymbol(sparkle, "sparkle", 12);
    row()->addWidget(sparkle);
    row()->addWidget(text_);
    row()->addWidget(outcome_);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { expire(); });
}

void AgentRecentCallBadge::setCall(const AgentCallRecord& call, const std::string& deviceName) {
    text_->setText(QString::fromStdString(AgentRecentCall::text(call)));
    QPalette colours = outcome_->palette();
    colours.setColor(QPalette::WindowText, call.failed ? QColor(0xf0, 0x8a, 0x00) : QColor(0x2e, 0xa0, 0x43));
    outcome_->setPalette(colours);
    setSymbol(outcome_, call.failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", 12);
    outcome_->setAccessibleName(call.failed ? QStringLiteral("Failed") : QStringLiteral("Succeeded"));
    setToolTip(QString::fromStdString(AgentRecentCall::tooltip(call, deviceName)));
    setAccessibleName(QString::fromStdString(AgentRecentCall::accessibilityLabel(call, deviceName)));
    adjustSize();
    if (callID_ == call.id) {
        return;
    }
    // Another call: the count starts again, and an earlier timer no longer counts.
    callID_ = call.id;
    timer_->stop();
    expired_ = AgentRecentCall::isExpired(call, now_());
    setVisible(!expired_);
    if (auto deadline = AgentRecentCall::deadline(call); deadline && !expired_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now_());
        timer_->start(std::max<std::int64_t>(left.count(), 0));
    }
}

void AgentRecentCallBadge::expire() {
    expired_ = true;
    if (onExpired) {
        onExpired();
        return;
    }
    setVisible(false);
}

} // namespace obrisk
