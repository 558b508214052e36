#include "App/Kit/CountLabel.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"

#include <QPainter>

#include <algorithm>

namespace obrisk {

std::vector<CountLabel::Run> CountLabel::runs(const QString& text) {
    std::vector<Run> out;
    for (QChar c : text) {
        const bool digit = c.isDigit();
        if (out.empty() || out.back().digits != digit) {
            out.push_back({QString(), digit});
        }
        out.back().text += c;
    }
    return out;
}

std::optional<std::vector<CountLabel::Change>> CountLabel::between(const QString& before,
                                                                   const QString& after) {
    const std::vector<Run> old = runs(before);
    const std::vector<Run> fresh = runs(after);
    if (old.size() != fresh.size()) {
        return std::nullopt;
    }
    std::vector<Change> changes;
    for (std::size_t i = 0; i < old.size(); ++i) {
        // The words stay; only numbers may change.
        if (old[i].digits != fresh[i].digits || (!old[i].digits && old[i].text != fresh[i].text)) {
            return std::nullopt;
        }
        changes.push_back({old[i], fresh[i]});
    }
    return changes;
}

int CountLabel::direction(const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        if (change.before != change.after) {
            return change.after.text.toLongLong() >= change.before.text.toLongLong() ? 1 : -1;
        }
    }
    return 0;
}

CountLabel::CountLabel(QWidget* parent, Roll roll)
    : QLabel(parent), roll_(new MotionValue(StageMotion::quick, 1, this)), way_(roll) {
    setTextFormat(Qt::PlainText);
    roll_->onChange = [this](double) { update(); };
}

void CountLabel::setCount(const QString& shown) {
    if (shown == text()) {
        return;
    }
    before_ = text();
    setText(shown);
    if (before_.isEmpty() || !MotionValue::playsIn(this)) {
        roll_->jump(1);
        return;
    }
    roll_->jump(0);
    roll_->setTarget(1);
}

bool CountLabel::isRolling() const {
    return roll_->isMoving();
}

// Drawn here at rest too, run by run as while rolling, so that what stands still while the
// numbers roll is exactly where it stands afterwards.
void CountLabel::paintEvent(QPaintEvent*) {
    const double in = roll_->isMoving() ? std::clamp(roll_->value(), 0.0, 1.0) : 1.0;
    const QRectF box = contentsRect();
    const QFontMetricsF metrics(font());
    const double baseline = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    // A text wider than its room is cut at its end with an ellipsis; its numbers then only
    // cross-fade, since the part that rolls may be what is cut.
    const auto fits = [&](const QString& shown) { return metrics.horizontalAdvance(shown) <= box.width(); };
    const bool cut = !fits(text()) || (in < 1 && !fits(before_));
    auto changes = cut ? std::nullopt : in < 1 ? between(before_, text()) : between(text(), text());
    if (!changes) {
        const auto shown = [&](const QString& whole) {
            return cut ? metrics.elidedText(whole, Qt::ElideRight, box.width()) : whole;
        };
        if (in < 1) {
            painter.setOpacity(1 - in);
            painter.drawText(QPointF(box.left(), baseline), shown(before_));
        }
        painter.setOpacity(in);
        painter.drawText(QPointF(box.left(), baseline), shown(text()));
        return;
    }
    // The old number leaves the way the count went and the new one comes from the other side.
    const int way = way_ == Roll::up ? 1 : direction(*changes);
    const double travel = ReducedMotion::isOn() ? 0 : metrics.height() * 0.6 * way;
    double x = box.left();
    for (const Change& change : *changes) {
        if (change.before == change.after) {
            painter.setOpacity(1);
            painter.drawText(QPointF(x, baseline), change.after.text);
        } else {
            painter.setOpacity(1 - in);
            painter.drawText(QPointF(x, baseline - travel * in), change.before.text);
            painter.setOpacity(in);
            painter.drawText(QPointF(x, baseline + travel * (1 - in)), change.after.text);
        }
        x += metrics.horizontalAdvance(change.after.text);
    }
}

} // namespace obrisk
