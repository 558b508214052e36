#include "App/Panes/Views/HudViews.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneSections.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace obrisk {

namespace hudviews_detail {

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    colourText(label, colour);
    return label;
}

} // namespace hudviews_detail

HudBox::HudBox(std::vector<QWidget*> accessories, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!accessories.empty()) {
        row_ = new QWidget(this);
        auto* row = new QHBoxLayout(row_);
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(2);
        row->addStretch(1);
        for (QWidget* accessory : accessories) {
            accessory->setParent(row_);
            row->addWidget(accessory);
        }
        column->addWidget(row_);
    }
    content->setParent(this);
    column->addWidget(content);
}

HudBox* HudBox::fill(QWidget& panel, QWidget* content, std::vector<QWidget*> accessories) {
    auto* box = new HudBox(std::move(accessories), new FittedScroll(content, false), &panel);
    auto* outer = new QVBoxLayout(&panel);
    // The card's first heading stands clear of the tab row above the panel, as sections stand apart.
    outer->setContentsMargins(0, fillTop, 0, 0);
    outer->addWidget(box);
    // The fitted list stands at the top; what is left of the card stays below it.
    outer->addStretch(1);
    return box;
}

HudMessage::HudMessage(const QString& text, bool isError, QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(ShellStyle::font(12));
    setContentsMargins(14, 8, 14, 8);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMessage(text, isError);
}

void HudMessage::setMessage(const QString& text, bool isError) {
    isError_ = isError;
    setText(text);
    colourText(this, isError ? ShellStyle::red() : ShellStyle::secondary());
}

HudConfirm::HudConfirm(const QString& message, const QString& action, std::function<void()> cancel,
                       std::function<void()> confirm, QWidget* parent)
    : TopEdgeSlide(new QWidget(), parent) {
    QWidget* strip = body();
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        hudviews_detail::wrappedLabel(message, ShellStyle::font(11), ShellStyle::secondary(), strip));
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    // Both buttons take the secondary look; the confirm button's destructive role stays in its name.
    cancel_ = new PaneButton(QStringLiteral("Cancel"), ButtonKind::secondary, strip);
    confirm_ = new PaneButton(action, ButtonKind::secondary, strip);
    confirm_->setAccessibleDescription(QStringLiteral("destructive"));
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [cancel] { cancel(); });
    QObject::connect(confirm_, &QAbstractButton::clicked, this, [confirm] { confirm(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, cancel_, &QAbstractButton::click);
    row->addWidget(cancel_);
    row->addWidget(confirm_);
    row->addStretch(1);
    column->addLayout(row);
}

HudEmpty::HudEmpty(const QString& symbol, const QString& title, std::optional<QString> detail,
                   std::optional<Action> action, QWidget* parent)
    : QWidget(parent) {
    using namespace hudviews_detail;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    column->addWidget(new SymbolView(symbol, 24, 2, ShellStyle::tertiary(), 0.8, this), 0, Qt::AlignHCenter);
    if (detail) {
        title_ = wrappedLabel(title, ShellStyle::font(13, QFont::DemiBold), ShellStyle::primary(), this);
        detail_ = wrappedLabel(*detail, ShellStyle::font(11), ShellStyle::secondary(), this);
    } else {
        title_ = wrappedLabel(title, ShellStyle::font(12), ShellStyle::secondary(), this);
    }
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    if (detail_ != nullptr) {
        detail_->setAlignment(Qt::AlignHCenter);
        column->addWidget(detail_);
    }
    if (action) {
        column->addSpacing(2);
        action_ = new PaneButton(action->title, ButtonKind::secondary, this);
        QObject::connect(action_, &QAbstractButton::clicked, this, [run = action->run] { run(); });
        column->addWidget(action_, 0, Qt::AlignHCenter);
    }
}

QScrollArea* bareScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

void setSeeThroughContent(QScrollArea& scroll, QWidget* content) {
    scroll.setWidget(content);
    content->setAutoFillBackground(false);
}

FittedScroll::FittedScroll(QWidget* content, bool paneHosted, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (paneHosted) {
        content->setParent(this);
        column->addWidget(content);
        return;
    }
    scroll_ = bareScrollArea(this);
    // A click on the content's bare chrome (or on a button that takes no focus) leaves the keyboard
    // with the phone: a scroll area takes focus on a click by default, and a Space meant for the
    // phone would then scroll it or press what it holds.
    scroll_->setFocusPolicy(Qt::NoFocus);
    setSeeThroughContent(*scroll_, content);
    content->installEventFilter(this);
    // A content without a layout of its own (a label) asks the viewport, not itself, to lay out again.
    scroll_->viewport()->installEventFilter(this);
    column->addWidget(scroll_);
    motion_ = new MotionValue(StageMotion::quick, 1, this);
    motion_->onChange = [this](double t) {
        int to = height_.value_or(0);
        setMaximumHeight(static_cast<int>(std::lround(from_ + (to - from_) * t)));
        updateGeometry();
    };
}

QSize FittedScroll::sizeHint() const {
    if (scroll_ == nullptr) {
        return QWidget::sizeHint();
    }
    return {content_->sizeHint().width(), height_.value_or(content_->sizeHint().height())};
}

bool FittedScroll::eventFilter(QObject* watched, QEvent* event) {
    bool content = watched == content_ && (event->type() == QEvent::LayoutRequest ||
                                           event->type() == QEvent::Resize || event->type() == QEvent::Show);
    bool viewport =
        scroll_ != nullptr && watched == scroll_->viewport() && event->type() == QEvent::LayoutRequest;
    if (content || viewport) {
        fit();
    }
    return false;
}

void FittedScroll::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void FittedScroll::setGlides(bool glides) {
    if (glides && !glides_) {
        fit();
    }
    glides_ = glides;
}

void FittedScroll::fit() {
    if (scroll_ == nullptr) {
        return;
    }
    // Never taller than the content: the container is capped at its measured height, and scrolls
    // only when the room it is given is smaller still.
    int measured = content_->heightForWidth(scroll_->viewport()->width());
    if (measured < 0) {
        measured = content_->sizeHint().height();
    }
    if (height_ == measured) {
        return;
    }
    std::optional<int> before = height_;
    height_ = measured;
    // The first measurement sets the height; later ones move to it, unless motion is reduced. An
    // empty content that fills (a list whose first read arrives after the window opened) takes its
    // height at once too: a card that keeps growing under the pointer right after it loads moves
    // the rows and buttons below it away from a first click.
    if (glides_ && before && *before > 0 && MotionValue::playsIn(this) && !ReducedMotion::isOn()) {
        from_ = maximumHeight();
        motion_->jump(0);
        motion_->setTarget(1);
    } else {
        motion_->jump(1);
    }
}

} // namespace obrisk
