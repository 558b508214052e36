#pragma once

// A long list of rows of which only those in view exist: the list is as tall as all its items, and
// a small pool of row widgets shows the items its scroll area shows (and the one beyond each edge,
// so that Tab walks on into the next row). Showing thousands of widgets, and painting past every
// one of them, took a search keystroke over a long list far beyond a frame; now a keystroke binds
// the few rows in view again.
//
//   auto* list = new VirtualRowList({
//       .make = [](QWidget* parent) -> QWidget* { return new PreferenceRow(parent); },
//       .bind = [&](QWidget* row, std::size_t index) { static_cast<PreferenceRow*>(row)->show(shown[index]);
//       }, .release = [&](QWidget* row, const std::string& key) { drafts[key] = draftOf(row); },
//   }, parent);
//   list->setItems(keys);        // a search: a row keeps its item while the item stays in view
//   list->setItems(keys, true);  // new records: every row in view is bound again
//
// Items are named by unique keys. A row the person is typing in stays bound while it is scrolled
// away. Rows are as tall as their size hint for the list's width; an item never in view counts as
// tall as the first row measured. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace obrisk {

class VirtualRowList final : public QWidget {
public:
    struct Rows {
        // A new row for the pool, a child of `parent`.
        std::function<QWidget*(QWidget* parent)> make;
        // Shows the item at `index` of the keys set last in `row`.
        std::function<void(QWidget* row, std::size_t index)> bind;
        // `row` lets go of the item `key` while the items stay (a search or a scroll), so that what
        // the row holds of it can outlive the row; not called for items replaced by new records.
        std::function<void(QWidget* row, const std::string& key)> release = nullptr;
    };

    explicit VirtualRowList(Rows rows, QWidget* parent = nullptr);

    // The gap between two rows; the contents margins frame the rows.
    void setSpacing(int spacing);
    // The items listed, in order. With `rebindAll` every row is bound again (its item's record
    // changed) and nothing is released.
    void setItems(std::vector<std::string> keys, bool rebindAll = false);
    const std::vector<std::string>& keys() const { return keys_; }

    // The rows bound now, in list order, with their items' indexes: those in view, the one beyond
    // each edge and a focused one scrolled away.
    std::vector<std::pair<std::size_t, QWidget*>> rows() const;
    // The rows at least partly in view, in list order, with their items' indexes.
    std::vector<std::pair<std::size_t, QWidget*>> rowsInView() const;
    // Scrolls the scroll areas around the list until the item's row is in view, and returns it.
    QWidget* reveal(std::size_t index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Bound {
        std::string key;
        QWidget* row;
        std::size_t index = 0;
        bool stale = false; // its record changed: bound again whatever its key
    };

    int heightOf(std::size_t index) const;
    void measureTops();
    // The part of the list its ancestors leave in view, in its own coordinates.
    QRect inView() const;
    void watchAncestors();
    void place();
    // Binds the items of [first, last] (and the focused one) and lets the other rows go.
    void bindRange(std::size_t first, std::size_t last);
    // Records the bound rows' heights; says whether any differs from what the list counted.
    bool measureBound();
    void orderTabStops();

    Rows rows_;
    int spacing_ = 0;
    std::vector<std::string> keys_;
    // Each item's top, and after the last one the end of the rows.
    std::vector<int> tops_;
    std::optional<int> standardHeight_;
    int standardWidth_ = 0;
    // Items measured at another height than the standard one, by key.
    std::unordered_map<std::string, int> heights_;
    std::vector<Bound> bound_; // in list order
    std::vector<QWidget*> free_;
    std::vector<QWidget*> tabOrder_;
    std::vector<QPointer<QWidget>> ancestors_;
    bool placing_ = false;
};

} // namespace obrisk
