#include "App/Studio/Views/ColorRows.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace colorRowsDetail {

constexpr double textSize = 10;
constexpr double smallestScale = 0.7;
constexpr double symbolBox = 14;
constexpr double gap = 6;

ColorRow::After& after() {
    static ColorRow::After scheduled = [](QObject* owner, std::function<void()> work) {
        QTimer::singleShot(ColorRow::copiedMilliseconds, owner, std::move(work));
    };
    return scheduled;
}

QFont codeFont(double size) {
    return ShellStyle::monospaced(size);
}

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<int>(view.size()));
}

// The picked colour, filling the pane's width, under a hairline.
class Swatch final : public QWidget {
public:
    Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
        setFixedHeight(22);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Picked colour"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.2), 0.5));
        painter.setBrush(colour_);
        painter.drawRoundedRect(box, 6, 6);
    }

private:
    QColor colour_;
};

} // namespace colorRowsDetail

void ColorRow::setAfter(After after) {
    colorRowsDetail::after() = std::move(after);
}

ColorRow::ColorRow(const QString& title, const QString& snippet, std::function<void()> copy, QWidget* parent)
    : QAbstractButton(parent), title_(title), snippet_(snippet), copy_(std::move(copy)) {
    setCursor(Qt::PointingHandCursor);
    setText(snippet);
    setToolTip(QStringLiteral("Copy ") + title);
    setAccessibleName(QStringLiteral("Copy ") + title);
    setAccessibleDescription(snippet);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mark_ = new MotionValue(StageMotion::quick, 0, this);
    mark_->onChange = [this](double) { update(); };
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (copy_) {
            copy_();
        }
        auto show = [this](bool on) {
            copied_ = on;
            if (MotionValue::playsIn(this)) {
                mark_->setTarget(on ? 1 : 0);
            } else {
                mark_->jump(on ? 1 : 0);
            }
        };
        show(true);
        // Each click has its own reset: the first one's ends the mark.
        colorRowsDetail::after()(this, [show] { show(false); });
    });
}

double ColorRow::snippetSize() const {
    using namespace colorRowsDetail;
    double room = width() - symbolBox - gap;
    // Whole sizes only, as the font is drawn: the largest that fits, down to 0.7 of the full size.
    for (double size = textSize; size >= textSize * smallestScale; size -= 1) {
        if (QFontMetricsF(codeFont(size)).horizontalAdvance(snippet_) <= room) {
            return size;
        }
    }
    return textSize * smallestScale;
}

QSize ColorRow::sizeHint() const {
    QFontMetrics title(ShellStyle::font(colorRowsDetail::textSize));
    return {120, title.height() * 2 + 2};
}

void ColorRow::paintEvent(QPaintEvent*) {
    using namespace colorRowsDetail;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double mark = std::clamp(mark_->value(), 0.0, 1.0);
    QRectF glyph(0, (height() - textSize) / 2, symbolBox, textSize);
    QRectF square(glyph.center().x() - textSize / 2, glyph.top(), textSize, textSize);
    // The two symbols replace each other by crossing over.
    painter.setOpacity(1 - mark);
    Symbols::paint(painter, square, QStringLiteral("doc.on.doc"), ShellStyle::secondary());
    painter.setOpacity(mark);
    Symbols::paint(painter, square, QStringLiteral("checkmark"), ShellStyle::accent());
    painter.setOpacity(1);
    double left = symbolBox + gap;
    QFont titleFont = ShellStyle::font(textSize);
    QFontMetricsF titleMetrics(titleFont);
    QFont code = codeFont(snippetSize());
    QFontMetricsF codeMetrics(code);
    double top = (height() - titleMetrics.height() - codeMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(ShellStyle::secondary());
    painter.drawText(QRectF(left, top, width() - left, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title_);
    painter.setFont(code);
    painter.setPen(ShellStyle::primary());
    QString shown = codeMetrics.elidedText(snippet_, Qt::ElideRight, width() - left);
    painter.drawText(QRectF(left, top + titleMetrics.height(), width() - left, codeMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
}

ColorRows::ColorRows(const studio::PickedColor& colour, std::function<void(const QString&)> copy,
                     QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    swatch_ = new colorRowsDetail::Swatch(
        QColor::fromRgbF(static_cast<float>(colour.red / 255.0), static_cast<float>(colour.green / 255.0),
                         static_cast<float>(colour.blue / 255.0), static_cast<float>(colour.alpha / 255.0)),
        this);
    stack->addWidget(swatch_);
    for (auto format : studio::PickedColor::allFormats) {
        QString snippet = QString::fromStdString(colour.text(format));
        auto* row = new ColorRow(
            colorRowsDetail::text(studio::formatTitle(format)), snippet, [copy, snippet] { copy(snippet); },
            this);
        stack->addWidget(row);
        rows_.push_back(row);
    }
}

} // namespace obrisk
