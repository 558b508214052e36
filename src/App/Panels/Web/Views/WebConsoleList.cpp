/*
 * Shows a web page's console as a scrolled list that follows new lines while the reader is at its
 * end. Each change of the tool's console or message runs refresh(), which copies the lines into
 * shownLines_ and hands the row list one key per line. The row list then asks for widgets and
 * binds them by index into that copy, so the copy and the keys must always be set together.
 */
#include "App/Panels/Web/Views/WebConsoleList.h"

#include "App/Panels/Web/Views/WebConsoleRow.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/VirtualRowList.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace obrisk {

WebConsoleList::WebConsoleList(WebTool& tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    message_ = new HudMessage(QString(), true, this);
    empty_ =
        new HudEmpty(QStringLiteral("text.alignleft"), QStringLiteral("No console lines"),
                     QStringLiteral("Lines this page logs appear here as they arrive."), std::nullopt, this);
    scroll_ = bareScrollArea(this);
    rows_ =
        new VirtualRowList({
                               .make = [](QWidget* parent) -> QWidget* { return new WebConsoleRow(parent); },
                               .bind =
                                   [this](QWidget* row, std::size_t index) {
                                       // The list's keys were set from the console just read; bind from the
                                       // same list.
                                       const auto& lines = shownLines_;
                                       // An index past the end leaves the row as it was instead of
                                       // reading outside the list.
                                       if (index < lines.size()) {
                                           // The cast holds because the make function above
                                           // creates nothing but WebConsoleRow.
                                           static_cast<WebConsoleRow*>(row)->setEntry(lines[index]);
                                       }
                                   },
                           },
                           nullptr);
    rows_->setContentsMargins(14, 2, 14, 6);
    rows_->setSpacing(1);
    setSeeThroughContent(*scroll_, rows_);
    column->addWidget(message_);
    column->addWidget(empty_);
    column->addWidget(scroll_, 1);
    column->addStretch(0);

    watches_.push_back(tool_.console.observe([this](const auto&) { refresh(); }));
    watches_.push_back(tool_.message.observe([this](const auto&) { refresh(); }));
    refresh();
}

void WebConsoleList::refresh() {
    std::optional<std::string> failure = tool_.message.get();
    // Replaced before the keys are set, because binding a row reads from this copy.
    shownLines_ = tool_.console.get();
    message_->setVisible(failure.has_value());
    message_->setMessage(QString::fromStdString(failure.value_or("")), true);
    // Exactly one of the three parts shows: a failure hides both others, even when there are
    // lines, and without one the choice falls on whether the list is empty.
    empty_->setVisible(!failure && shownLines_.empty());
    scroll_->setVisible(!failure && !shownLines_.empty());
    // Must be asked before the new keys go in: added lines raise the bar's maximum, and a reader
    // who was at the end would then seem to have scrolled up.
    const bool follow = isAtBottom();
    std::vector<std::string> keys;
    keys.reserve(shownLines_.size());
    for (const ControlWebConsoleEntry& line : shownLines_) {
        keys.push_back(std::to_string(line.sequence));
    }
    // A restarted journal numbers its lines again: every row in view is bound afresh.
    rows_->setItems(std::move(keys), true);
    if (follow) {
        // Once the list has its new height.
        QTimer::singleShot(0, this, [this] {
            // The maximum is read when the timer fires, not when it is set. With this list as the
            // timer's context, the call is dropped if the list is destroyed first.
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
        });
    }
}

bool WebConsoleList::isAtBottom() const {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // Four pixels of slack: with a maximum of 500, a value of 496 still follows and 495 doesn't. A
    // bar with nothing to scroll has 0 for both and counts as at the end, so the first lines are
    // followed too.
    return bar->value() >= bar->maximum() - 4;
}

// Gives only the rows that currently have a widget, not one for every console line.
std::vector<WebConsoleRow*> WebConsoleList::shownRows() const {
    std::vector<WebConsoleRow*> rows;
    for (const auto& [index, row] : rows_->rows()) {
        rows.push_back(static_cast<WebConsoleRow*>(row));
    }
    return rows;
}

} // namespace obrisk
