#pragma once

// The block that edits a frame style: the device frame, the background swatches, the canvas shape
// (off while a store size decides it), the room around the device and the store size menu, whose
// sizes are those of one media. Every change goes to `onChange` with the whole edited style; the
// owner stores it and hands it back with setStyle.
//
//   auto* controls = new FrameStyleControls(StoreSize::Media::screenshot, parent);
//   controls->setStyle(studio.style.get());
//   controls->onChange = [&](const FrameStyle& style) { studio.style.set(style); };
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Studio/FrameStyle.h"
#include "App/Studio/StoreSize.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

class QSlider;

namespace obrisk {

template <typename Value>
class PaneSegmentsOf;
class PaneDropdown;

// One background preset: a 24-point rounded swatch, outlined in the accent colour when chosen.
class BackdropSwatch final : public QAbstractButton {
public:
    BackdropSwatch(FrameStyle::Backdrop backdrop, QWidget* parent = nullptr);
    const FrameStyle::Backdrop& backdrop() const noexcept { return backdrop_; }
    void setSelected(bool selected);
    bool isSelected() const noexcept { return selected_; }
    // Heading for 1.08 chosen, 1.04 under the pointer, else 1, on the quick spring.
    double scale() const;
    MotionValue& scaleMotion() noexcept { return *scale_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    FrameStyle::Backdrop backdrop_;
    bool selected_ = false;
    bool hovering_ = false;
    MotionValue* scale_ = nullptr;

    void retarget();
};

class FrameStyleControls final : public QWidget {
public:
    explicit FrameStyleControls(StoreSize::Media media, QWidget* parent = nullptr);

    void setStyle(const FrameStyle& style);
    const FrameStyle& style() const noexcept { return style_; }
    std::function<void(const FrameStyle&)> onChange;

    const std::vector<BackdropSwatch*>& swatches() const noexcept { return swatches_; }
    PaneDropdown* sizeMenu() const noexcept { return sizeMenu_; }
    QWidget* shapeControl() const;
    QSlider* roomSlider() const noexcept { return room_; }

private:
    void edit(const std::function<void(FrameStyle&)>& change);
    void refresh();

    StoreSize::Media media_;
    FrameStyle style_;
    PaneSegmentsOf<FrameStyle::Bezel>* bezel_ = nullptr;
    PaneSegmentsOf<CanvasAspect>* aspect_ = nullptr;
    std::vector<BackdropSwatch*> swatches_;
    QSlider* room_ = nullptr;
    PaneDropdown* sizeMenu_ = nullptr;
};

} // namespace obrisk
