#include "App/Panels/Logs/Views/LogTable.h"

#include "App/Panels/Logs/LogLineText.h"
#include "App/Panels/Logs/LogsTool.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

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

QFont sized(QFont font, qreal points, QFont::Weight weight) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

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
    QRect area = option.rect.adjusted(6, 1, -6, -1);
    painter->save();
    painter->setClipRect(option.rect);

    QFont headerFont = sized(option.font, 7.0, QFont::Medium);
    QFontMetrics headerMetrics(headerFont);
    QRect top(area.left(), area.top(), area.width(), area.height() / 2);
    QString header = QString::fromStdString(LogLineText::header(row));
    QString mark = QString::fromStdString(LogLineText::repeatMark(row));
    QFont markFont = sized(option.font, 7.0, QFont::Bold);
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

    QFont messageFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    messageFont.setPointSizeF(8.0);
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
    : QListView(parent), tool_(tool), model_(new LogListModel(tool, this)) {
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
    changed(LogChange::refiltered());
}

void LogTable::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    attach();
}

void LogTable::changed(const LogChange& change) {
    model_->apply(change);
    if (tool_.following.get()) {
        scrollToNewest();
    }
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
    const bool atBottom = value >= verticalScrollBar()->maximum() - 2;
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
    menu.addAction(QString::fromStdString("Hide " + source), [this, still, row] {
        if (still()) {
            tool_.mute(tool_.buffer().shown().rows[static_cast<std::size_t>(row)].source);
        }
    });
    menu.addAction("Hide Lines Like This", [this, still, row] {
        if (still()) {
            tool_.mute(tool_.buffer().shown().rows[static_cast<std::size_t>(row)]);
        }
    });
    menu.addSeparator();
    menu.addAction("Copy", [this, still, row] {
        if (still()) {
            copyRow(row);
        }
    });
    menu.exec(event->globalPos());
}

} // namespace obrisk
