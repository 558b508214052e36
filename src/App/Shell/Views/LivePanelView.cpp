#include "App/Shell/Views/LivePanelView.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/Status/LiveStatus.h"
#include "App/Status/Views/LiveTilesView.h"
#include "Runtime/Clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace obrisk {

namespace livepanel_detail {

QString panelText(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* panelLabel(QWidget* parent, double size, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setFont(ShellStyle::font(size, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

// The status dot: green while live, else the secondary colour.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }
    void setGreen(bool green) {
        green_ = green;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(green_ ? ShellStyle::green() : ShellStyle::secondary());
        painter.drawEllipse(QRectF(1, 1, 10, 10));
    }

private:
    bool green_ = false;
};

// The advice while the link struggles: orange at 12 % behind a heading and the wrapped text.
class AdviceBox : public QWidget {
public:
    explicit AdviceBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("SlowConnection")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::orange(), 0.12));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A label drawn with its symbol before the text.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QWidget* parent, QString symbol, QString text) : QWidget(parent), symbol_(std::move(symbol)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(22, 0, 0, 0);
        auto* label = panelLabel(this, 13, QFont::DemiBold, ShellStyle::primary());
        label->setText(text);
        row->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, QRectF(0, (height() - 16) / 2.0, 16, 16), symbol_, ShellStyle::primary());
    }

private:
    QString symbol_;
};

constexpr int padding = 18;

// The room the advice box stands in: the panel's column lays the room out, the room lays the box
// out where its motion has it.
class AdviceRoom : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) {
            onResize();
        }
    }
};

} // namespace livepanel_detail

LivePanelView::LivePanelView(ShellInventory& inventory, ShellStage& stage, ShellLivePanel& live,
                             QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), inventory_(inventory), stage_(stage), live_(live) {
    using namespace livepanel_detail;
    setObjectName(QStringLiteral("LivePanel"));
    // The press that closes the panel stays with it: on the status pill it would open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(14);

    auto* head = new QVBoxLayout();
    head->setSpacing(4);
    auto* status = new QHBoxLayout();
    status->setSpacing(6);
    dot_ = new StatusDot(this);
    state_ = panelLabel(this, 13, QFont::DemiBold, ShellStyle::primary());
    timer_ = panelLabel(this, 11, QFont::Normal, ShellStyle::secondary());
    timer_->setFont(ShellStyle::monospacedDigits(11));
    status->addWidget(dot_);
    status->addWidget(state_);
    status->addStretch(1);
    status->addWidget(timer_);
    head->addLayout(status);
    name_ = panelLabel(this, 17, QFont::DemiBold, ShellStyle::primary());
    name_->setWordWrap(true);
    head->addWidget(name_);
    model_line_ = panelLabel(this, 13, QFont::Normal, ShellStyle::secondary());
    model_line_->setObjectName(QStringLiteral("VitalsModel"));
    head->addWidget(model_line_);
    os_ = panelLabel(this, 11, QFont::Normal, ShellStyle::secondary());
    os_->setObjectName(QStringLiteral("VitalsOS"));
    head->addWidget(os_);
    detail_ = panelLabel(this, 11, QFont::Normal, ShellStyle::secondary());
    detail_->setWordWrap(true);
    head->addWidget(detail_);
    column->addLayout(head);

    auto* room = new AdviceRoom(this);
    adviceRoom_ = room;
    advice_ = new AdviceBox(adviceRoom_);
    auto* advice = new QVBoxLayout(advice_);
    advice->setContentsMargins(12, 12, 12, 12);
    advice->setSpacing(5);
    advice->addWidget(
        new SymbolLabel(advice_, QStringLiteral("wifi.exclamationmark"), QStringLiteral("Slow connection")));
    adviceText_ = panelLabel(advice_, 12, QFont::Normal, ShellStyle::primary());
    adviceText_->setWordWrap(true);
    advice->addWidget(adviceText_);
    advice_->setVisible(false);
    adviceRoom_->setVisible(false);
    adviceMotion_ = new WidgetMotion(advice_, StageMotion::gentle, StageMotion::scaled(0.97), this);
    adviceMotion_->onLook = [this](const StageMotion::Look&) {
        placeAdvice();
        fitHeight();
    };
    room->onResize = [this] { placeAdvice(); };
    column->addWidget(adviceRoom_);

    tiles_ = new LiveTilesView(this);
    tilesScroll_ = bareScrollArea(this);
    setSeeThroughContent(*tilesScroll_, tiles_);
    column->addWidget(tilesScroll_);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, ShellStyle::withAlpha(ShellStyle::primary(), 0.1));
    divider->setPalette(line);
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout();
    copy_ = new PaneButton(QStringLiteral("Copy Diagnostics"), PaneButton::Kind::secondary, this);
    copy_->setObjectName(QStringLiteral("CopyDiagnostics"));
    QObject::connect(copy_, &QPushButton::clicked, this,
                     [this] { QGuiApplication::clipboard()->setText(panelText(live_.liveDiagnostics())); });
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    info_ = new PaneButton(QStringLiteral("Device Info"), PaneButton::Kind::secondary, this);
    info_->setObjectName(QStringLiteral("DeviceInfo"));
    QObject::connect(info_, &QPushButton::clicked, this, [this] { live_.showDeviceInfo(); });
    buttons->addWidget(info_);
    column->addLayout(buttons);

    if (LiveStatus* status = live_.liveStatusModel()) {
        readings_ = status->history.observe([this, status](const FrameHistory&) {
            if (isVisible()) {
                tiles_->setContent(LiveTilesContent::of(*status));
                fitHeight();
            }
        });
    }
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    QObject::connect(clock_, &QTimer::timeout, this, [this] { tick(); });
    refresh();
}

void LivePanelView::refresh() {
    content_ = LivePanelContent::of(inventory_, stage_, live_);
    static_cast<livepanel_detail::StatusDot*>(dot_)->setGreen(content_.greenDot);
    state_->setText(livepanel_detail::panelText(content_.stateText));
    name_->setText(livepanel_detail::panelText(content_.name));
    detail_->setVisible(content_.detail.has_value());
    detail_->setText(livepanel_detail::panelText(content_.detail.value_or(std::string())));
    if (isVisible()) {
        live_.followLiveReadings(true);
    }
    tick();
}

void LivePanelView::tick() {
    // The readings change by themselves (vitals, frame rate, host cost): the head below the name
    // and the tiles follow them each second.
    LivePanelContent readings = LivePanelContent::of(inventory_, stage_, live_);
    content_.vitalsModel = readings.vitalsModel;
    content_.vitalsOS = readings.vitalsOS;
    content_.advice = readings.advice;
    model_line_->setVisible(content_.vitalsModel.has_value());
    model_line_->setText(livepanel_detail::panelText(content_.vitalsModel.value_or(std::string())));
    os_->setVisible(content_.vitalsOS.has_value());
    os_->setText(livepanel_detail::panelText(content_.vitalsOS.value_or(std::string())));
    // A box on its way out keeps the advice it gave.
    if (content_.advice) {
        adviceText_->setText(livepanel_detail::panelText(*content_.advice));
    }
    adviceMotion_->setShown(content_.advice.has_value());
    placeAdvice();
    if (LiveStatus* status = live_.liveStatusModel()) {
        tiles_->setContent(LiveTilesContent::of(*status));
    }
    fitHeight();
    timer_->setVisible(content_.since.has_value());
    if (content_.since) {
        timer_->setText(livepanel_detail::panelText(
            LivePanelContent::elapsed(live_.clock().wallNow() - *content_.since)));
    }
}

void LivePanelView::placeAdvice() {
    const bool present = !advice_->isHidden();
    const int width = adviceRoom_->width() > 0 ? adviceRoom_->width() : advice_->width();
    const int full =
        advice_->hasHeightForWidth() ? advice_->heightForWidth(width) : advice_->sizeHint().height();
    // The room opens and closes with the box, so the tiles below move rather than jump.
    const double in = adviceMotion_->isMoving() ? std::clamp(adviceMotion_->value().value(), 0.0, 1.0) : 1.0;
    const int height = present ? static_cast<int>(std::lround(full * in)) : 0;
    adviceRoom_->setFixedHeight(height);
    adviceRoom_->setVisible(present);
    advice_->setGeometry(scaledAboutCentre(QRect(0, 0, width, full), adviceMotion_->look().scale));
}

void LivePanelView::fitHeight() {
    // The tiles at their full height first; then as much less as the panel passes its limit by.
    tilesScroll_->setVisible(!tiles_->isHidden());
    const int tilesHeight = tiles_->isHidden() ? 0 : tiles_->sizeHint().height();
    tilesScroll_->setFixedHeight(tilesHeight);
    layout()->activate();
    if (bottomLimit_) {
        const int over = y() + sizeHint().height() - 1 - *bottomLimit_;
        if (over > 0) {
            tilesScroll_->setFixedHeight(std::max(tilesHeight - over, 0));
            layout()->activate();
        }
    }
    // Its full height: a window's own fitting stops at two thirds of the screen.
    resize(sizeHint());
}

void LivePanelView::showUnder(QWidget* anchor) {
    QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height() + 8));
    bottomLimit_.reset();
    if (QScreen* screen = anchor->screen()) {
        QRect room = screen->availableGeometry();
        below.setX(std::clamp(below.x(), room.left(), std::max(room.left(), room.right() - width())));
        // Inside the window it belongs to, as a pop-over of that window's pill.
        bottomLimit_ = std::min(room.bottom(), anchor->window()->frameGeometry().bottom());
    }
    move(below);
    refresh();
    show();
    live_.followLiveReadings(true);
    clock_->start();
}

void LivePanelView::paintEvent(QPaintEvent*) {
    // A plain window with a hairline edge: a pop-over is a window of its own, and without a
    // compositor a see-through one would show black corners.
    QPainter painter(this);
    painter.fillRect(rect(), ShellStyle::windowBackground());
    painter.setPen(QColor(0, 0, 0, 40));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void LivePanelView::hideEvent(QHideEvent* event) {
    clock_->stop();
    live_.followLiveReadings(false);
    QFrame::hideEvent(event);
    // Closed by a click elsewhere or by Escape: the flag follows.
    if (live_.liveStatusShown()) {
        live_.setLiveStatusShown(false);
    }
}

} // namespace obrisk
