#pragma once

// The Studio panel's Design tab: a design image to compare with the screen (dropped or chosen,
// laid over it or split by a divider), the grid and rulers in the screen's own unit, and the loupe
// with the colour it picked, as code in every format with a copy button each.
//
//   auto* design = new DesignPane(StudioModel::shared(), parent);
//   DesignPane::loadDesign(studio, "/home/me/login.png");   // false: not an image, said in `message`
//
// Design files are read only through the toolkit's image readers. Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Studio/StudioModel.h"

#include <QWidget>

#include <filesystem>
#include <vector>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace obrisk {

class ColumnGlide;
class DesignDropZone;
class ScaledSlot;
template <typename Value>
class PaneSegmentsOf;

class DesignPane final : public QWidget {
public:
    explicit DesignPane(StudioModel& studio, QWidget* parent = nullptr);

    // Reads the file as the design; a file that is not a readable image leaves the status message
    // "<file name> isn't an image Studio can read." and returns false.
    static bool loadDesign(StudioModel& studio, const std::filesystem::path& file);
    // "pt" or "dp": the metrics' unit, else the unit of the shown device's kind.
    static QString unitWord(const StudioModel& studio);

    DesignDropZone* dropZone() const noexcept { return zone_; }
    QCheckBox* gridSwitch() const noexcept { return grid_; }
    QCheckBox* rulerSwitch() const noexcept { return rulers_; }
    QCheckBox* magnifierSwitch() const noexcept { return magnifier_; }
    QWidget* colourRows() const noexcept;
    // The colour rows grow in from 0.96 as they fade in.
    ScaledSlot* colourSlot() const noexcept { return colours_; }
    WidgetMotion& colourMotion() const noexcept { return *coloursMotion_; }
    // What stays glides to its new place when something above it comes or goes.
    ColumnGlide& glide() const noexcept { return *glide_; }
    // Every motion of the pane reads the time from `clock` (a test's virtual one).
    void setMotionClock(const MotionValue::Clock& clock);

private:
    void refresh();
    void rebuildColours();
    void choose();

    StudioModel& studio_;
    DesignDropZone* zone_ = nullptr;
    QWidget* designControls_ = nullptr;
    WidgetMotion* designMotion_ = nullptr;
    PaneSegmentsOf<DesignMode>* mode_ = nullptr;
    QLabel* sliderTitle_ = nullptr;
    QSlider* amount_ = nullptr;
    QCheckBox* grid_ = nullptr;
    PaneSegmentsOf<double>* gridStep_ = nullptr;
    ScaledSlot* gridStepBox_ = nullptr;
    WidgetMotion* gridStepMotion_ = nullptr;
    QString gridUnit_;
    QCheckBox* rulers_ = nullptr;
    QCheckBox* magnifier_ = nullptr;
    ScaledSlot* colours_ = nullptr;
    WidgetMotion* coloursMotion_ = nullptr;
    ColumnGlide* glide_ = nullptr;
    // What the stack last showed, to tell which change moves it.
    bool shownGrid_ = false;
    bool shownDesign_ = false;
    DesignMode shownMode_ = DesignMode::overlay;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
