#pragma once

// The logs tool's visible rows in a list view. The list model applies each change the tool reports
// as the cheapest update that shows it: appended rows are inserted at the end and only a bumped row
// is redrawn; a trim, a re-filter or a clear resets the model. The view keeps the newest row in
// view while the tool is following, and stops following when the person scrolls more than 40
// points up; "Latest", over its bottom edge, follows again. Each row is drawn in two lines: the
// time, source and repeat mark small and grey, then the message in a monospaced font coloured by
// level. A click copies the row; its menu copies it or hides its source or lines like it. The table
// is as tall as its rows (28 points each, at most 460), fades in briefly after a re-filter, and its
// top edge fades into the card.
//
//   auto* table = new LogTable(tool, parent);   // attaches to the tool until it goes
//
// Main thread only.

#include "Runtime/Observable.h"
#include "Runtime/UUID.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>

namespace obrisk {

class LogsTool;
class MotionValue;
class PaneButton;
class WidgetMotion;
struct LogChange;

class LogListModel final : public QAbstractListModel {
public:
    enum Role { rowRole = Qt::UserRole + 1 };

    explicit LogListModel(LogsTool& tool, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void apply(const LogChange& change);

private:
    LogsTool& tool_;
    int shown_ = 0; // the rows the view has been told of
};

class LogLineDelegate final : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 28;

    LogLineDelegate(LogsTool& tool, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    LogsTool& tool_;
};

class LogTable final : public QListView {
public:
    static constexpr int tallest = 460;
    // How far above the end the person may scroll and still follow the newest line.
    static constexpr int followDistance = 40;

    explicit LogTable(LogsTool& tool, QWidget* parent = nullptr);
    ~LogTable() override;

    LogListModel& rows() const { return *model_; }
    // Puts the row's copy text on the clipboard.
    void copyRow(int row) const;
    void scrollToNewest();
    PaneButton* latestButton() const { return latest_; }
    // The opacity of the rows: below 1 while a re-filter's fade-in plays.
    double shownOpacity() const;
    MotionValue& settleMotion() const { return *settle_; }
    // The height the table heads for: its rows', within the tallest.
    int rowsHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tool tells one table of its changes; the app has a table in each window, so the one that
    // comes on screen takes the tool over and reloads what it missed meanwhile.
    void attach();
    void changed(const LogChange& change);
    void scrolled(int value);
    // The short fade-in of the rows after a re-filter; one already playing is not restarted.
    void settle();
    void followRows();
    void placeOverlays();

    LogsTool& tool_;
    LogListModel* model_;
    UUID identity_ = UUID::random();
    bool scrolling_ = false; // the table moves itself; not the person scrolling away
    MotionValue* settle_;
    MotionValue* height_;
    QWidget* topFade_;
    PaneButton* latest_;
    WidgetMotion* latestMotion_;
    Subscription followingWatch_;
};

} // namespace obrisk
