#pragma once

// The services section's rows of buttons: centred, 6 points apart, and continued on a further centred
// line when the pane is too narrow for all of them (a tune pane may be narrower than three buttons).
// Hidden buttons take no room.
//
//   auto* flow = new TuneButtonFlow(strip);
//   flow->addWidget(lean);  flow->addWidget(apply);  flow->addWidget(restore);
//
// Main thread only.

#include <QLayout>

#include <vector>

namespace obrisk {

class TuneButtonFlow : public QLayout {
public:
    explicit TuneButtonFlow(QWidget* parent = nullptr);
    ~TuneButtonFlow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // All on one line.
    QSize sizeHint() const override;
    // The widest button.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the visible items out in `rect` (placing them when `place`); the height they take.
    int arrange(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> items_;
};

} // namespace obrisk
