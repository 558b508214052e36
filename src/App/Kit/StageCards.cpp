#include "App/Kit/StageCards.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WrappedLines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace obrisk {

namespace stagecards_detail {

// The drop card's inset on every side.
constexpr int cardInset = 20;

QString cardText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* symbolOf(StageCard::Button button) {
    switch (button) {
    case StageCard::Button::tryAgain:
    case StageCard::Button::tryAgainInMainWindow:
    case StageCard::Button::checkAgain:
        return "arrow.clockwise";
    case StageCard::Button::connectAnyway:
        return "bolt.horizontal";
    case StageCard::Button::stop:
        return "xmark";
    case StageCard::Button::showWindow:
        return "macwindow";
    case StageCard::Button::bringBack:
        return "arrow.down.right.and.arrow.up.left";
    case StageCard::Button::takeBack:
        return "arrow.uturn.backward";
    }
    return "";
}

enum class Look : std::uint8_t { plain, primary, secondary };

Look lookOf(StageCard::Button button) {
    switch (button) {
    case StageCard::Button::bringBack:
    case StageCard::Button::takeBack:
    case StageCard::Button::tryAgainInMainWindow:
        return Look::primary;
    case StageCard::Button::stop:
    case StageCard::Button::showWindow:
    case StageCard::Button::checkAgain:
        return Look::secondary;
    default:
        return Look::plain;
    }
}

QLabel* cardLabel(QWidget* parent, double size, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFont(ShellStyle::font(size, weight));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace stagecards_detail

ProgressRing::ProgressRing(double size, QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressRing::showEvent(QShowEvent*) {
    if (timer_ == 0) {
        timer_ = startTimer(16);
    }
}

void ProgressRing::hideEvent(QHideEvent*) {
    if (timer_ != 0) {
        killTimer(timer_);
        timer_ = 0;
    }
}

void ProgressRing::timerEvent(QTimerEvent*) {
    angle_ = (angle_ + 8) % 360;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double line = width() / 10.0;
    QRectF box = QRectF(rect()).adjusted(line, line, -line, -line);
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::secondary(), 0.25), line));
    painter.drawEllipse(box);
    painter.setPen(QPen(ShellStyle::secondary(), line, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}

QPushButton* makeCardButton(StageCard::Button button, QWidget* parent) {
    using namespace stagecards_detail;
    auto* made = new QPushButton(cardText(StageCard::buttonTitle(button)), parent);
    Look look = lookOf(button);
    QColor ink = look == Look::primary ? QColor(Qt::white) : ShellStyle::primary();
    made->setIcon(QIcon(Symbols::pixmap(QString::fromLatin1(symbolOf(button)), 14, ink, 2)));
    made->setToolTip(cardText(StageCard::buttonTooltip(button)));
    made->setCursor(Qt::PointingHandCursor);
    made->setFont(ShellStyle::font(13, QFont::Medium));
    if (look != Look::plain) {
        QColor fill = look == Look::primary ? ShellStyle::accent() : ShellStyle::controlFill();
        QColor hover = look == Look::primary ? ShellStyle::accent().darker(110) : ShellStyle::hoverFill();
        made->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: "
                           "7px; padding: 5px 12px; } QPushButton:hover { background: %3; }")
                .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
    }
    made->setObjectName(cardText(StageCard::buttonTitle(button)));
    made->setMinimumHeight(26);
    // Sizes are read before the button is first shown: let its look apply now.
    made->ensurePolished();
    return made;
}

StatusCardView::StatusCardView(QWidget* parent) : QWidget(parent) {
    using namespace stagecards_detail;
    setObjectName(QStringLiteral("StatusCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    progress_ = new ProgressRing(32, this);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    title_ = cardLabel(this, 17, QFont::DemiBold, ShellStyle::primary());
    column->addWidget(title_);
    detail_ = cardLabel(this, 13, QFont::Normal, ShellStyle::secondary());
    column->addWidget(detail_);
    gap_ = new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(gap_);
    noteRow_ = new QHBoxLayout;
    noteRow_->setSpacing(4);
    noteSymbol_ = new QLabel(this);
    noteRow_->addWidget(noteSymbol_);
    note_ = cardLabel(this, 11, QFont::Normal, ShellStyle::secondary());
    noteRow_->addWidget(note_);
    column->addLayout(noteRow_);
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addWidget(buttons_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void StatusCardView::show(const StageCard& card, std::function<void(StageCard::Button)> pressed) {
    using namespace stagecards_detail;
    symbol_->setVisible(!card.symbol.empty() && !card.progress);
    if (!card.symbol.empty()) {
        symbol_->setPixmap(
            Symbols::pixmap(cardText(card.symbol), 34, ShellStyle::secondary(), devicePixelRatioF()));
    }
    progress_->setVisible(card.progress);
    title_->setText(cardText(card.title));
    title_->setVisible(!card.title.empty());
    detail_->setText(card.detail ? cardText(*card.detail) : QString());
    detail_->setVisible(card.detail.has_value());
    note_->setText(cardText(card.note));
    note_->setVisible(!card.note.empty());
    // A note with a symbol is one short line, symbol and words centred together; a note without
    // one wraps across the card.
    const bool noteSymbol = !card.note.empty() && !card.noteSymbol.empty();
    noteSymbol_->setVisible(noteSymbol);
    if (noteSymbol) {
        noteSymbol_->setPixmap(
            Symbols::pixmap(cardText(card.noteSymbol), 11, ShellStyle::secondary(), devicePixelRatioF()));
    }
    note_->setWordWrap(!noteSymbol);
    noteRow_->setAlignment(noteSymbol ? Qt::AlignHCenter : Qt::Alignment());
    // The old buttons leave the row now, not only once the event loop deletes them.
    for (auto& [kind, made] : made_) {
        buttons_->layout()->removeWidget(made);
        made->hide();
        made->deleteLater();
    }
    made_.clear();
    for (StageCard::Button kind : card.buttons) {
        QPushButton* made = makeCardButton(kind, buttons_);
        QObject::connect(made, &QPushButton::clicked, this, [pressed, kind] {
            if (pressed) {
                pressed(kind);
            }
        });
        buttons_->layout()->addWidget(made);
        // Shown now rather than when the layout gets to it, so the card's size counts it.
        made->setVisible(true);
        made_.emplace_back(kind, made);
    }
    buttons_->setVisible(!card.buttons.empty());
    // A message stands 8 apart within itself and 14 from what follows it; a card with a spinner
    // spaces every row 12 apart, its buttons too.
    static_cast<QVBoxLayout*>(layout())->setSpacing(card.progress ? 12 : 8);
    gap_->changeSize(0, card.progress ? 0 : 6, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Rows came and went: the card's size is read again from them.
    buttons_->layout()->invalidate();
    layout()->invalidate();
    updateGeometry();
}

QPushButton* StatusCardView::button(StageCard::Button button) const {
    for (const auto& [kind, made] : made_) {
        if (kind == button) {
            return made;
        }
    }
    return nullptr;
}

void StatusCardView::paintEvent(QPaintEvent*) {
    if (!fill_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellStyle::paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_);
}

InputTakenOverBox::InputTakenOverBox(std::function<void()> takeBack, std::function<void()> checkAgain,
                                     QWidget* parent)
    : QWidget(parent) {
    using namespace stagecards_detail;
    setObjectName(QStringLiteral("InputTakenOverBox"));
    setAccessibleName(cardText(StageCard::inputTakenOverTitle));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* heading = new QWidget(this);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(6);
    auto* glyph = new QLabel(heading);
    glyph->setPixmap(Symbols::pixmap(QStringLiteral("hand.raised.slash"), 14, ShellStyle::primary(), 2));
    auto* title = new QLabel(cardText(StageCard::inputTakenOverTitle), heading);
    title->setFont(ShellStyle::font(12, QFont::Medium));
    headingRow->addWidget(glyph);
    headingRow->addWidget(title, 1);
    column->addWidget(heading);
    QLabel* text = cardLabel(this, 11, QFont::Normal, ShellStyle::secondary());
    text->setAlignment(Qt::AlignLeft);
    text->setText(cardText(StageCard::inputTakenOverText));
    // Never shorter than its lines at the width it is given: a narrow stage makes the box taller.
    QSizePolicy tall(QSizePolicy::Preferred, QSizePolicy::Minimum);
    tall.setHeightForWidth(true);
    text->setSizePolicy(tall);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QPushButton* back = makeCardButton(StageCard::Button::takeBack, this);
    QPushButton* again = makeCardButton(StageCard::Button::checkAgain, this);
    QObject::connect(back, &QPushButton::clicked, this, [takeBack] { takeBack(); });
    QObject::connect(again, &QPushButton::clicked, this, [checkAgain] { checkAgain(); });
    row->addWidget(back);
    row->addWidget(again);
    row->addStretch(1);
    column->addLayout(row);
}

void InputTakenOverBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellStyle::paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16);
}

DropCardView::DropCardView(QWidget* parent) : QWidget(parent) {
    using namespace stagecards_detail;
    setObjectName(QStringLiteral("DropCard"));
    setMaximumWidth(220);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    column->setSpacing(10);
    symbol_ = new QLabel(this);
    symbol_->setPixmap(
        Symbols::pixmap(QStringLiteral("square.and.arrow.down"), 30, ShellStyle::primary(), 2));
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    progress_ = new ProgressRing(32, this);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    text_ = cardLabel(this, 13, QFont::Medium, ShellStyle::primary());
    column->addWidget(text_);
}

void DropCardView::show(const std::optional<std::string>& file) {
    using namespace stagecards_detail;
    symbol_->setVisible(!file);
    progress_->setVisible(file.has_value());
    text_->setFont(ShellStyle::font(13, file ? QFont::Normal : QFont::Medium));
    if (file) {
        // At most two lines for a long file name, the second cut with an ellipsis, so that a cut name
        // never reads as whole.
        const int room = maximumWidth() - 2 * cardInset;
        std::vector<QString> lines =
            wrappedLines(cardText(StageCard::installing(*file)), text_->font(), room, 2);
        QStringList shown(lines.begin(), lines.end());
        text_->setText(shown.join(QLatin1Char('\n')));
    } else {
        text_->setText(cardText(StageCard::dropTitle));
    }
    text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * 2 + 2);
}

void DropCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ShellStyle::paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22);
}

} // namespace obrisk
