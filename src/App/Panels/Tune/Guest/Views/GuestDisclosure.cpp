/*
 * Draws a clickable title row and shows or hides the content under it. The header's checked flag
 * is the record of open or closed: clicks and setExpanded() both change it, its toggled signal
 * drives the content's visibility, and the chevron is painted from it.
 */
#include "App/Panels/Tune/Guest/Views/GuestDisclosure.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace {

constexpr int chevronSize = 10;
constexpr int chevronGap = 5;

// The title row of a disclosure group: the chevron, then the title.
class DisclosureHeader : public QAbstractButton {
public:
    DisclosureHeader(const QString& title, const QFont& font, const QColor& colour, QWidget* parent)
        : QAbstractButton(parent), colour_(colour) {
        setText(title);
        setFont(font);
        // Checkable makes a click flip the flag by itself, so no click handler is needed.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // A title 60 wide and 14 high asks for 10 + 5 + 60 + 2 = 77 by max(14, 10) + 4 = 18.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {chevronSize + chevronGap + metrics.horizontalAdvance(text()) + 2,
                std::max(metrics.height(), chevronSize) + 4};
    }
    // Only the chevron and its gap are required, so a long title can be squeezed; it is elided
    // when painted.
    QSize minimumSizeHint() const override { return {chevronSize + chevronGap, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred by height: a row of 18 puts the chevron's top at 4.
        const QRectF chevron(0, (height() - chevronSize) / 2.0, chevronSize, chevronSize);
        Symbols::paint(painter, chevron,
                       isChecked() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       ShellStyle::secondary(), 1.4);
        painter.setFont(font());
        painter.setPen(colour_);
        const QRect title(chevronSize + chevronGap, 0, width() - chevronSize - chevronGap, height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, title.width()));
    }

private:
    QColor colour_;
};

} // namespace

GuestDisclosure::GuestDisclosure(const QString& title, const QFont& font, const QColor& colour,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    header_ = new DisclosureHeader(title, font, colour, this);
    outer->addWidget(header_);
    content_ = new QWidget(this);
    column_ = new QVBoxLayout(content_);
    // The content starts under the title, past the chevron.
    column_->setContentsMargins(chevronSize + chevronGap, 0, 0, 0);
    column_->setSpacing(6);
    outer->addWidget(content_);
    // Matches the unchecked header by hand, since toggled fires only on a change.
    content_->setVisible(false);
    QObject::connect(header_, &QAbstractButton::toggled, content_, &QWidget::setVisible);
}

bool GuestDisclosure::isExpanded() const {
    return header_->isChecked();
}

void GuestDisclosure::setExpanded(bool expanded) {
    // Goes through the header, so content and chevron follow as on a click; setting the current
    // value again changes nothing.
    header_->setChecked(expanded);
}

} // namespace obrisk
