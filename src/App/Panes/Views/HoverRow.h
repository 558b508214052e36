#pragma once

// A list row of a panel that lights up under the pointer: a rounded rectangle of the hover fill
// behind its content while the pointer is over it, coming and going on the quick spring. A row
// that shows more while hovered (its actions) reacts in hoverChanged.
//
//   class SavedRow final : public HoverRow { void hoverChanged() override { remove_->setVisible(hovering());
//   } };
//
// Main thread only.

#include <QWidget>

namespace obrisk {

class MotionValue;

class HoverRow : public QWidget {
public:
    explicit HoverRow(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }
    // What the pointer does, or a test standing in for it.
    void setHovering(bool hovering);
    // How far the hover fill has come in (0 none, 1 whole): it follows the pointer on the quick
    // spring, linearly in 0.12 s under reduced motion.
    MotionValue& hoverMotion() const { return *fill_; }

protected:
    virtual void hoverChanged() { }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovering_ = false;
    MotionValue* fill_ = nullptr;
};

} // namespace obrisk
