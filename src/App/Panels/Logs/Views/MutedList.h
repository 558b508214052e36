#pragma once

// The list of what is muted in the shown device's log, opened from the logs status's "N muted"
// button: each muted source, then each muted kind of line (its source and the line it was made
// from), with an undo button each, "Nothing muted." once the list is empty, and "Unmute All" when
// two or more are muted. It follows the tool's mutes while it is open, and closes on a click
// elsewhere.
//
//   auto* list = new MutedList(tool, button);
//   list->openBelow(button);
//
// Main thread only.

#include "Runtime/Observable.h"

#include <QFrame>
#include <QString>

#include <functional>

#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace obrisk {

class LogsTool;

class MutedList final : public QFrame {
public:
    static constexpr int columnWidth = 260;

    MutedList(LogsTool& tool, QWidget* parent);

    // Shows the list just under `anchor`, left edges together.
    void openBelow(const QWidget* anchor);
    // The entries' titles, in the order shown.
    std::vector<QString> titles() const;
    // The undo button of the entry titled `title`, or none.
    QAbstractButton* undoButton(const QString& title) const;
    // "Unmute All", while two or more are muted.
    QAbstractButton* unmuteAllButton() const { return unmuteAll_; }
    bool saysNothingMuted() const { return nothing_ != nullptr; }

private:
    void rebuild();
    void addEntry(const QString& symbol, const QString& title, std::function<void()> undo);

    struct Entry {
        QWidget* row;
        QString title;
        QAbstractButton* undo;
    };

    LogsTool& tool_;
    QVBoxLayout* column_;
    std::vector<Entry> entries_;
    QAbstractButton* unmuteAll_ = nullptr;
    QWidget* nothing_ = nullptr;
    Subscription watch_;
};

} // namespace obrisk
