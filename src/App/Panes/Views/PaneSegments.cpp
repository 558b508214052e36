#include "App/Panes/Views/PaneSegments.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace obrisk {

namespace panesegments_detail {

constexpr double padding = 2;
constexpr double spacing = 2;
constexpr double thumbRadius = 5;

// One option: the whole rectangle takes the click; the picker draws the thumb, the button its
// content over it.
class OptionButton : public QAbstractButton {
public:
    OptionButton(PaneSegments::Option option, QWidget* parent)
        : QAbstractButton(parent), option_(std::move(option)) {
        setTitle(option_.title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    void setTitle(const QString& title) {
        option_.title = title;
        setText(title);
        setToolTip(title);
        setAccessibleName(title);
        update();
    }
    void setTab(bool tab) {
        tab_ = tab;
        update();
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        hovering_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovering_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect());
        // A card's tab is an icon button: the chosen one stands on the picker's thumb in the primary
        // colour; the others rest in the icon colour and take the hover fill under the pointer.
        const bool hot = tab_ && !isChecked() && hovering_ && isEnabled();
        if (hot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ShellStyle::hoverFill());
            painter.drawRoundedRect(box, thumbRadius, thumbRadius);
        }
        const QColor ink = !tab_ || isChecked() || hot ? ShellStyle::primary() : ShellStyle::restingIcon();
        if (option_.titled && !option_.symbol.isEmpty()) {
            QFont font = ShellStyle::font(11, QFont::Medium);
            painter.setFont(font);
            int room = width() - 4 - 11 - 4;
            QString shown = painter.fontMetrics().elidedText(option_.title, Qt::ElideRight, room);
            double labelW = painter.fontMetrics().horizontalAdvance(shown);
            double left = box.center().x() - (11 + 4 + labelW) / 2;
            Symbols::paint(painter, QRectF(left, box.center().y() - 5.5, 11, 11), option_.symbol, ink, 1.1);
            painter.setPen(ink);
            painter.drawText(QRectF(left + 15, 0, labelW + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                             shown);
            return;
        }
        if (option_.symbol.isEmpty()) {
            painter.setFont(ShellStyle::font(11, QFont::Medium));
            painter.setPen(ink);
            QString shown = painter.fontMetrics().elidedText(option_.title, Qt::ElideRight, width() - 4);
            painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
            return;
        }
        QRectF glyph(0, 0, 13, 13);
        glyph.moveCenter(box.center());
        painter.translate(glyph.center());
        painter.rotate(option_.rotation);
        painter.translate(-glyph.center());
        Symbols::paint(painter, glyph, option_.symbol, ink, 1.2);
    }

private:
    PaneSegments::Option option_;
    bool tab_ = false;
    bool hovering_ = false;
};

} // namespace panesegments_detail

PaneSegments::PaneSegments(const QString& label, std::vector<Option> options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    using namespace panesegments_detail;
    setAccessibleName(label);
    setMinimumHeight(26);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    motion_ = new MotionValue(StageMotion::gentle, 1, this);
    motion_->onChange = [this](double) { update(); };
    for (std::size_t i = 0; i < options_.size(); ++i) {
        auto* button = new OptionButton(options_[i], this);
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            setSelectedIndex(i);
            if (onClick) {
                onClick(i);
            }
        });
        buttons_.push_back(button);
    }
}

void PaneSegments::setSelectedIndex(std::optional<std::size_t> index) {
    if (index && *index >= options_.size()) {
        index.reset();
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setChecked(index == i);
    }
    if (index == selected_) {
        return;
    }
    previous_ = selected_;
    selected_ = index;
    if (MotionValue::playsIn(this)) {
        motion_->jump(0);
        motion_->setTarget(1);
    } else {
        motion_->jump(1);
    }
    update();
}

void PaneSegments::setOptionTitle(std::size_t index, const QString& title) {
    if (index >= options_.size() || options_[index].title == title) {
        return;
    }
    options_[index].title = title;
    static_cast<panesegments_detail::OptionButton*>(buttons_[index])->setTitle(title);
    updateGeometry();
}

QSize PaneSegments::sizeHint() const {
    using namespace panesegments_detail;
    QFontMetrics metrics(ShellStyle::font(11, QFont::Medium));
    int widest = 22;
    for (const auto& option : options_) {
        widest =
            std::max(widest, option.symbol.isEmpty() ? metrics.horizontalAdvance(option.title) + 16 : 30);
    }
    auto count = static_cast<int>(options_.size());
    int width =
        count * widest + std::max(0, count - 1) * static_cast<int>(spacing) + 2 * static_cast<int>(padding);
    return {width, 26};
}

QRectF PaneSegments::optionRect(std::size_t index) const {
    using namespace panesegments_detail;
    auto count = static_cast<double>(options_.size());
    double inner = width() - 2 * padding - spacing * (count - 1);
    double each = inner / count;
    return {padding + static_cast<double>(index) * (each + spacing), padding, each, height() - 2 * padding};
}

QRectF PaneSegments::thumbRect() const {
    if (!selected_) {
        return {};
    }
    QRectF to = optionRect(*selected_);
    if (!previous_ || ReducedMotion::isOn()) {
        return to;
    }
    // The one thumb glides between the two frames; the spring may overshoot a little.
    QRectF from = optionRect(*previous_);
    double t = motion_->value();
    return {from.x() + (to.x() - from.x()) * t, to.y(), from.width() + (to.width() - from.width()) * t,
            to.height()};
}

double PaneSegments::thumbOpacity(std::size_t index) const {
    double t = std::clamp(motion_->value(), 0.0, 1.0);
    bool reduced = ReducedMotion::isOn();
    if (selected_ == index) {
        return reduced ? t : 1.0;
    }
    if (previous_ == index && reduced) {
        return 1 - t;
    }
    return 0;
}

void PaneSegments::paintEvent(QPaintEvent*) {
    using namespace panesegments_detail;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellStyle::paintControlBox(painter, QRectF(rect()), controlRadius,
                                ShellStyle::colour(ControlTints::fill),
                                outlined_ ? ShellStyle::hairline() : QColor(Qt::transparent), 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::colour(ControlTints::hoverFill));
    if (ReducedMotion::isOn()) {
        for (std::size_t i = 0; i < options_.size(); ++i) {
            double opacity = thumbOpacity(i);
            if (opacity > 0) {
                painter.setOpacity(opacity);
                painter.drawRoundedRect(optionRect(i), thumbRadius, thumbRadius);
            }
        }
    } else if (selected_) {
        painter.drawRoundedRect(thumbRect(), thumbRadius, thumbRadius);
    }
}

void PaneSegments::setTabTrack(bool tabs) {
    outlined_ = !tabs;
    for (QAbstractButton* button : buttons_) {
        static_cast<panesegments_detail::OptionButton*>(button)->setTab(tabs);
    }
    update();
}

void PaneSegments::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // The box, thumb and option contents fade together.
        setOpacity(this, isEnabled() ? 1.0 : disabledControlOpacity);
    }
}

void PaneSegments::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setGeometry(optionRect(i).toAlignedRect());
    }
}

} // namespace obrisk
