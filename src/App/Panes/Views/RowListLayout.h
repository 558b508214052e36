#pragma once

// A long list of rows in a box layout that a search shows and hides. Showing a widget makes the
// toolkit lay its parent out at once, so setting 500 rows would lay the list out 500 times; a batch
// holds the layout off while the rows are set and lays out once as it ends.
//
//   {
//       RowListLayout::Batch batch(*rows);          // nothing is laid out while it lives
//       row->setVisible(matches);                   // ... for every row
//       RowListLayout::placeInOrder(*rows, order);  // the layout is rebuilt only when the order changed
//   }                                               // one layout, on the next turn of the loop
//
// Main thread only.

#include <vector>

class QBoxLayout;
class QLayout;
class QWidget;

namespace obrisk {

struct RowListLayout {
    class Batch {
    public:
        explicit Batch(QBoxLayout& layout);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        QLayout& layout_;
    };

    // Makes the layout hold exactly `order`, in that order; it is left alone when it already does.
    static void placeInOrder(QBoxLayout& layout, const std::vector<QWidget*>& order);
};

} // namespace obrisk
