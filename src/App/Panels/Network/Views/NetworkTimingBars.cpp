#include "App/Panels/Network/Views/NetworkTimingBars.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/NetworkFormat.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace obrisk {

NetworkTimingBars::NetworkTimingBars(const NetworkTiming& timing, std::optional<double> total,
                                     QWidget* parent)
    : QWidget(parent), phases_(phases(timing)), scale_(scale(phases_, total)) {
    growth_ = new MotionValue(StageMotion::gentle, 0, this);
    growth_->onChange = [this](double) { update(); };
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(phases_.size()) * rowHeight);
}

std::vector<NetworkTimingBars::Phase> NetworkTimingBars::phases(const NetworkTiming& timing) {
    std::vector<Phase> shown;
    const std::pair<const char*, std::optional<double>> all[] = {{"DNS", timing.dns},
                                                                 {"Connect", timing.connect},
                                                                 {"TLS", timing.tls},
                                                                 {"First byte", timing.ttfb},
                                                                 {"Download", timing.download}};
    for (const auto& [label, value] : all) {
        if (value) {
            shown.emplace_back(label, *value);
        }
    }
    return shown;
}

double NetworkTimingBars::scale(const std::vector<Phase>& phases, std::optional<double> total) {
    double largest = std::max(total.value_or(0), 1.0);
    for (const Phase& phase : phases) {
        largest = std::max(largest, phase.second);
    }
    return largest;
}

double NetworkTimingBars::factor(double milliseconds, double scale) {
    return std::max(milliseconds / scale, smallestFactor);
}

double NetworkTimingBars::shownFactor(std::size_t index) const {
    const double full = factor(phases_.at(index).second, scale_);
    return smallestFactor + (full - smallestFactor) * growth_->value();
}

QSize NetworkTimingBars::sizeHint() const {
    return {labelWidth + durationWidth + 120, static_cast<int>(phases_.size()) * rowHeight};
}

void NetworkTimingBars::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Grown once, when the bars first come on screen; the growth is a spring even under reduced
    // motion, where the value runs linearly instead.
    if (!grown_) {
        grown_ = true;
        if (MotionValue::playsIn(this)) {
            growth_->setTarget(1);
        } else {
            growth_->jump(1);
        }
    }
}

void NetworkTimingBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = ShellStyle::font(10);
    painter.setFont(font);
    const int barLeft = labelWidth;
    const int barWidth = std::max(width() - labelWidth - durationWidth, 0);
    for (std::size_t i = 0; i < phases_.size(); ++i) {
        const int top = static_cast<int>(i) * rowHeight;
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRect(0, top, labelWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(phases_[i].first));
        painter.drawText(QRect(width() - durationWidth, top, durationWidth, rowHeight),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(NetworkFormat::duration(phases_[i].second)));
        const QRectF bar(barLeft, top + (rowHeight - barHeight) / 2.0, barWidth * shownFactor(i), barHeight);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, barHeight / 2.0, barHeight / 2.0);
        painter.fillPath(capsule, ShellStyle::accent());
    }
}

} // namespace obrisk
