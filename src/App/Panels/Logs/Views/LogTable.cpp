#include "App/Panels/Logs/Views/LogTable.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Logs/LogLineText.h"
#include "App/Panels/Logs/LogsTool.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace logtable_detail {

QColor levelColour(ControlLogLevel level, const QPalette& palette) {
    switch (level) {
    case ControlLogLevel::debug:
        return palette.color(QPalette::PlaceholderText);
    case ControlLogLevel::info:
        return palette.color(QPalette::Text);
    case ControlLogLevel::warning:
        return QColor(255, 149, 0);
    case ControlLogLevel::error:
    case ControlLogLevel::fault:
        return QColor(255, 59, 48);
    }
    return palette.color(QPalette::Text);
}

// After a re-filter the rows fade in from 0.6 on a stiff spring, or from 0.5 in 0.12 s with less
// motion.
const Spring settleSpring = Spring::withConstants(631, 43);
constexpr double settleFrom = 0.6;
constexpr double reducedSettleFrom = 0.5;
constexpr int topFadeHeight = 12;
constexpr int latestGap = 8; // between "Latest" and the table's bottom edge

// The table's top edge fading into the card, so rows scrolled up leave softly.
class TopFade final : public QWidget {
public:
    explicit TopFade(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("logTableTopFade"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor card = ShellStyle::windowBackground();
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, card);
        card.setAlpha(0);
        fade.setColorAt(1, card);
        painter.fillRect(rect(), fade);
    }
};

} // namespace logtable_detail

using namespace logtable_detail;

// --- Model ----------------------------------------------------------------------------------------

LogListModel::LogListModel(LogsTool& tool, QObject* parent)
    : QAbstractListModel(parent), tool_(tool), shown_(static_cast<int>(tool.buffer().shown().rows.size())) { }

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    const std::vector<LogRow>& rows = tool_.buffer().shown().rows;
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) {
        return {};
    }
    const LogRow& row = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row.copyText());
    case Qt::ToolTipRole:
        return QString::fromStdString(row.line.message);
    case rowRole:
        return index.row();
    default:
        return {};
    }
}

void LogListModel::apply(const LogChange& change) {
    const int now = static_cast<int>(tool_.buffer().shown().rows.size());
    if (change.kind == LogChange::Kind::appended && now == shown_ + change.rows) {
        if (change.bumped && static_cast<int>(*change.bumped) < shown_) {
            QModelIndex bumped = index(static_cast<int>(*change.bumped));
            emit dataChanged(bumped, bumped);
        }
        if (change.rows > 0) {
            beginInsertRows(QModelIndex(), shown_, now - 1);
            shown_ = now;
            endInsertRows();
        }
        return;
    }
    if (change.kind == LogChange::Kind::none) {
        return;
    }
    beginResetModel();
    shown_ = now;
    endResetModel();
}

// --- Cells ----------------------------------------------------------------------------------------

LogLineDelegate::LogLineDelegate(LogsTool& tool, QObject* parent)
    : QStyledItemDelegate(parent), tool_(tool) { }

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

void LogLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const std::vector<LogRow>& rows = tool_.buffer().shown().rows;
    if (index.row() >= static_cast<int>(rows.size())) {
        return;
    }
    const LogRow& row = rows[static_cast<std::size_t>(index.row())];
    const QPalette& palette = option.palette;
    QRect area = option.rect.adjusted(12, 2, -12, -2);
    painter->save();
    painter->setClipRect(option.rect);

    QFont headerFont = ShellStyle::font(9, QFont::Medium);
    QFontMetrics headerMetrics(headerFont);
    QRect top(area.left(), area.top(), area.width(), area.height() / 2);
    QString header = QString::fromStdString(LogLineText::header(row));
    QString mark = QString::fromStdString(LogLineText::repeatMark(row));
    QFont markFont = ShellStyle::font(9, QFont::Bold);
    int markWidth = mark.isEmpty() ? 0 : QFontMetrics(markFont).horizontalAdvance(mark);
    QString fitted = headerMetrics.elidedText(header, Qt::ElideRight, std::max(0, top.width() - markWidth));
    painter->setFont(headerFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, fitted);
    if (!mark.isEmpty()) {
        painter->setFont(markFont);
        painter->setPen(palette.color(QPalette::Highlight));
        QRect after = top.adjusted(headerMetrics.horizontalAdvance(fitted), 0, 0, 0);
        painter->drawText(after, Qt::AlignLeft | Qt::AlignVCenter, mark);
    }

    QFont messageFont = ShellStyle::monospaced(10);
    QRect bottom(area.left(), top.bottom() + 1, area.width(), area.bottom() - top.bottom());
    QString message =
        QFontMetrics(messageFont)
            .elidedText(QString::fromStdString(LogLineText::message(row)), Qt::ElideRight, bottom.width());
    painter->setFont(messageFont);
    painter->setPen(levelColour(row.line.level, palette));
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, message);
    painter->restore();
}

// --- Table ----------------------------------------------------------------------------------------

LogTable::LogTable(LogsTool& tool, QWidget* parent)
    : QListView(parent), tool_(tool), model_(new LogListModel(tool, this)),
      settle_(new MotionValue(settleSpring, 1, this)), height_(new MotionValue(StageMotion::quick, 0, this)),
      topFade_(new TopFade(this)),
      latest_(new PaneButton(QStringLiteral("Latest"), PaneButton::Kind::secondary, this)),
      latestMotion_(new WidgetMotion(latest_, StageMotion::quick, StageMotion::fromBottom(16), this)) {
    setObjectName("logTable");
    setModel(model_);
    setItemDelegate(new LogLineDelegate(tool, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { scrolled(value); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (tool_.following.get()) {
            scrollToNewest();
        }
    });
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { copyRow(index.row()); });

    settle_->onChange = [this](double opacity) { setOpacity(viewport(), std::clamp(opacity, 0.0, 1.0)); };
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);
    height_->onChange = [this](double height) {
        setFixedHeight(static_cast<int>(std::lround(std::max(height, 0.0))));
        placeOverlays();
    };
    latest_->setObjectName("logsLatest");
    latestMotion_->onLook = [this](const StageMotion::Look&) { placeOverlays(); };
    connect(latest_, &QPushButton::clicked, this, [this] {
        tool_.following.set(true);
        scrollToNewest();
    });
    followingWatch_ = tool_.following.observe([this](bool) { followRows(); });
    followRows();
}

LogTable::~LogTable() {
    // Only the table that attached detaches: a newer table may have taken over meanwhile.
    if (tool_.attachment.detach(identity_)) {
        tool_.onChange = nullptr;
    }
}

void LogTable::attach() {
    if (tool_.attachment.contains(identity_)) {
        return;
    }
    tool_.onChange = [this](const LogChange& change) { changed(change); };
    tool_.attachment.owner = identity_;
    // What it missed meanwhile, reloaded at once (no fade: nothing was filtered anew).
    model_->apply(LogChange::refiltered());
    followRows();
    if (model_->rowCount() > 0) {
        scrollToNewest();
    }
}

void LogTable::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    attach();
}

void LogTable::changed(const LogChange& change) {
    model_->apply(change);
    followRows();
    if (change.kind == LogChange::Kind::refiltered) {
        settle();
    }
    if (tool_.following.get()) {
        scrollToNewest();
    }
}

void LogTable::settle() {
    if (settle_->isMoving() || !MotionValue::playsIn(this)) {
        return;
    }
    settle_->jump(ReducedMotion::isOn() ? reducedSettleFrom : settleFrom);
    settle_->setTarget(1);
}

double LogTable::shownOpacity() const {
    return settle_->value();
}

int LogTable::rowsHeight() const {
    return std::min(model_->rowCount() * LogLineDelegate::rowHeight, tallest);
}

QSize LogTable::sizeHint() const {
    return {QListView::sizeHint().width(), rowsHeight()};
}

QSize LogTable::minimumSizeHint() const {
    return {QListView::minimumSizeHint().width(), 0};
}

// The height follows the rows (its change moves on the quick spring); "Latest" shows while the
// person has scrolled away from the newest line.
void LogTable::followRows() {
    const int target = rowsHeight();
    if (MotionValue::playsIn(this)) {
        height_->setTarget(target);
    } else {
        height_->jump(target);
    }
    latestMotion_->setShown(!tool_.following.get() && model_->rowCount() > 0);
}

void LogTable::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    placeOverlays();
}

void LogTable::placeOverlays() {
    topFade_->setGeometry(0, 0, width(), std::min(topFadeHeight, height()));
    topFade_->raise();
    const QSize size = latest_->sizeHint();
    const int offset = static_cast<int>(std::lround(latestMotion_->look().offset));
    latest_->setGeometry((width() - size.width()) / 2, height() - latestGap - size.height() + offset,
                         size.width(), size.height());
    latest_->raise();
}

void LogTable::scrollToNewest() {
    scrolling_ = true;
    scrollToBottom();
    scrolling_ = false;
}

void LogTable::scrolled(int value) {
    if (scrolling_) {
        return;
    }
    const bool atBottom = value >= verticalScrollBar()->maximum() - followDistance;
    if (tool_.following.get() != atBottom) {
        tool_.following.set(atBottom);
    }
}

void LogTable::copyRow(int row) const {
    const std::vector<LogRow>& rows = tool_.buffer().shown().rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(rows[static_cast<std::size_t>(row)].copyText()));
}

void LogTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        copyRow(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void LogTable::contextMenuEvent(QContextMenuEvent* event) {
    const int row = indexAt(event->pos()).row();
    const std::vector<LogRow>& rows = tool_.buffer().shown().rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    const std::string source = rows[static_cast<std::size_t>(row)].source;
    QMenu menu(this);
    // Each action checks the row again: the rows may have changed while the menu was open.
    auto still = [this, row] { return row < static_cast<int>(tool_.buffer().shown().rows.size()); };
    const QColor ink = palette().color(QPalette::Text);
    const double ratio = devicePixelRatioF();
    menu.addAction(QIcon(Symbols::pixmap(QStringLiteral("eye.slash"), 16, ink, ratio)),
                   QString::fromStdString("Hide " + source), [this, still, row] {
                       if (still()) {
                           tool_.mute(tool_.buffer().shown().rows[static_cast<std::size_t>(row)].source);
                       }
                   });
    menu.addAction(QIcon(Symbols::pixmap(QStringLiteral("text.badge.xmark"), 16, ink, ratio)),
                   "Hide Lines Like This", [this, still, row] {
                       if (still()) {
                           tool_.mute(tool_.buffer().shown().rows[static_cast<std::size_t>(row)]);
                       }
                   });
    menu.addSeparator();
    menu.addAction(QIcon(Symbols::pixmap(QStringLiteral("doc.on.doc"), 16, ink, ratio)), "Copy",
                   [this, still, row] {
                       if (still()) {
                           copyRow(row);
                       }
                   });
    menu.exec(event->globalPos());
}

} // namespace obrisk
