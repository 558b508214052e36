#include "App/Studio/Views/DesignPane.h"

#include "App/Kit/ColumnMotion.h"
#include "App/Kit/FileDialogStart.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/Views/ColorRows.h"
#include "App/Studio/Views/DesignDropZone.h"
#include "App/Studio/Views/DesignImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace designPaneDetail {

constexpr int sliderSteps = 1000;

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<int>(view.size()));
}

} // namespace designPaneDetail

bool DesignPane::loadDesign(StudioModel& studio, const std::filesystem::path& file) {
    std::optional<RasterImage> image = DesignImage::read(file);
    std::string name = file.filename().string();
    if (!image) {
        studio.message.set(name + " isn't an image Studio can read.");
        return false;
    }
    auto design = std::make_shared<const RasterImage>(std::move(*image));
    studio.overlays.change([design](OverlayState& state) { state.design = design; });
    studio.designName.set(name);
    // A design that loads answers an earlier complaint about one that did not.
    if (studio.message.get()) {
        studio.message.set(std::nullopt);
    }
    return true;
}

QString DesignPane::unitWord(const StudioModel& studio) {
    if (auto metrics = studio.metrics.get()) {
        return designPaneDetail::text(studio::screenUnitName(metrics->unit));
    }
    ControlDeviceKind kind = studio.kind();
    bool android = kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone;
    return android ? QStringLiteral("dp") : QStringLiteral("pt");
}

DesignPane::DesignPane(StudioModel& studio, QWidget* parent) : QWidget(parent), studio_(studio) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Compare with a design"), this));
    zone_ = new DesignDropZone(this);
    zone_->onDrop = [this](const std::filesystem::path& file) { return loadDesign(studio_, file); };
    zone_->onChoose = [this] { choose(); };
    zone_->onRemove = [this] {
        if (studio_.overlays.overlayState().design) {
            studio_.overlays.change([](OverlayState& state) { state.design.reset(); });
        }
        if (studio_.designName.get()) {
            studio_.designName.set(std::nullopt);
        }
    };
    column->addWidget(zone_);

    // The mode and its slider come and go together with the design.
    designControls_ = new QWidget(this);
    auto* controls = new QVBoxLayout(designControls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    mode_ = new PaneSegmentsOf<DesignMode>(
        QStringLiteral("Mode"),
        {{DesignMode::overlay, QStringLiteral("Overlay"), QStringLiteral("square.on.square"), 0, true},
         {DesignMode::slider, QStringLiteral("Slider"), QStringLiteral("rectangle.split.2x1"), 0, true}},
        designControls_);
    mode_->onSelect = [this](const DesignMode& mode) {
        studio_.overlays.change([mode](OverlayState& state) { state.designMode = mode; });
    };
    controls->addWidget(mode_);
    auto* amountRow = new QHBoxLayout;
    sliderTitle_ = new QLabel(designControls_);
    sliderTitle_->setFont(ShellStyle::font(11));
    amount_ = new QSlider(Qt::Horizontal, designControls_);
    amount_->setRange(0, designPaneDetail::sliderSteps);
    QObject::connect(amount_, &QSlider::valueChanged, this, [this](int value) {
        double fraction = static_cast<double>(value) / designPaneDetail::sliderSteps;
        studio_.overlays.change([fraction](OverlayState& state) {
            if (state.designMode == DesignMode::slider) {
                state.sliderPosition = fraction;
            } else {
                state.designOpacity = fraction;
            }
        });
    });
    amountRow->addWidget(sliderTitle_);
    amountRow->addWidget(amount_, 1);
    controls->addLayout(amountRow);
    designControls_->hide();
    column->addWidget(designControls_);
    designMotion_ = new WidgetMotion(designControls_, StageMotion::quick, StageMotion::fade, this);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Measure"), this));
    grid_ = new QCheckBox(QStringLiteral("Grid"), this);
    QObject::connect(grid_, &QCheckBox::toggled, this, [this](bool on) {
        studio_.overlays.change([on](OverlayState& state) { state.showsGrid = on; });
    });
    column->addWidget(grid_);
    // The grid's steps come down from above as they fade in.
    gridStepBox_ = new ScaledSlot(this);
    gridStepBox_->hide();
    column->addWidget(gridStepBox_);
    gridStepMotion_ = new WidgetMotion(gridStepBox_, StageMotion::quick, StageMotion::fromTop(12), this);
    gridStepMotion_->onLook = [this](const StageMotion::Look& look) {
        gridStepBox_->setOffset(static_cast<int>(std::lround(look.offset)));
    };
    rulers_ = new QCheckBox(this);
    QObject::connect(rulers_, &QCheckBox::toggled, this, [this](bool on) {
        studio_.overlays.change([on](OverlayState& state) { state.showsRulers = on; });
    });
    column->addWidget(rulers_);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Color"), this));
    magnifier_ = new QCheckBox(QStringLiteral("Magnifier"), this);
    QObject::connect(magnifier_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != studio_.overlays.overlayState().showsMagnifier) {
            studio_.setMagnifier(on);
        }
    });
    column->addWidget(magnifier_);
    colours_ = new ScaledSlot(this);
    colours_->hide();
    column->addWidget(colours_);
    coloursMotion_ = new WidgetMotion(colours_, StageMotion::gentle, StageMotion::scaled(0.96), this);
    coloursMotion_->onLook = [this](const StageMotion::Look& look) { colours_->setScale(look.scale); };
    // Given more room than it needs, the stack keeps to the top instead of spreading its rows.
    column->addStretch(1);

    // The grid, a design coming or going and the mode are small changes, on the quick spring; a
    // newly picked colour on the gentle one.
    glide_ = new ColumnGlide(StageMotion::quick, this);
    glide_->trackEach(*column);

    watches_.push_back(studio_.overlays.observe([this] { refresh(); }));
    watches_.push_back(studio_.designName.observe([this](const auto&) { refresh(); }));
    watches_.push_back(studio_.metrics.observe([this](const auto&) { refresh(); }));
    watches_.push_back(studio_.pickedColor.observe([this](const auto&) {
        glide_->setSpring(StageMotion::gentle);
        rebuildColours();
    }));
    refresh();
    rebuildColours();
}

void DesignPane::setMotionClock(const MotionValue::Clock& clock) {
    for (WidgetMotion* motion : {designMotion_, gridStepMotion_, coloursMotion_}) {
        motion->value().setClock(clock);
    }
    glide_->setClock(clock);
}

QWidget* DesignPane::colourRows() const noexcept {
    return colours_;
}

void DesignPane::refresh() {
    OverlayState state = studio_.overlays.overlayState();
    bool loaded = state.design != nullptr;
    if (loaded != shownDesign_ || state.showsGrid != shownGrid_ || state.designMode != shownMode_) {
        glide_->setSpring(StageMotion::quick);
        shownDesign_ = loaded;
        shownGrid_ = state.showsGrid;
        shownMode_ = state.designMode;
    }
    std::optional<std::string> name = studio_.designName.get();
    // The zone's look follows whether a design is loaded; its text is the name when there is one.
    zone_->setDesign(loaded, name);
    designMotion_->setShown(loaded);
    mode_->setSelection(state.designMode);
    bool split = state.designMode == DesignMode::slider;
    sliderTitle_->setText(split ? QStringLiteral("Split") : QStringLiteral("Opacity"));
    {
        QSignalBlocker quiet(amount_);
        amount_->setValue(static_cast<int>((split ? state.sliderPosition : state.designOpacity) *
                                           designPaneDetail::sliderSteps));
    }
    QString unit = unitWord(studio_);
    {
        QSignalBlocker quiet(grid_);
        grid_->setChecked(state.showsGrid);
    }
    if (unit != gridUnit_) {
        // The steps' titles carry the unit: a new unit gets a new picker.
        gridUnit_ = unit;
        std::vector<PaneSegmentsOf<double>::Choice> steps;
        for (double step : {4.0, 8.0, 16.0}) {
            steps.push_back({step, QStringLiteral("%1 %2").arg(static_cast<int>(step)).arg(unit)});
        }
        gridStep_ = new PaneSegmentsOf<double>(QStringLiteral("Grid step"), std::move(steps), gridStepBox_);
        gridStep_->onSelect = [this](const double& step) {
            studio_.overlays.change([step](OverlayState& state) { state.gridStep = step; });
        };
        gridStepBox_->setContent(gridStep_);
    }
    gridStepMotion_->setShown(state.showsGrid);
    gridStep_->setSelection(state.gridStep);
    {
        QSignalBlocker quiet(rulers_);
        rulers_->setChecked(state.showsRulers);
    }
    rulers_->setText(QStringLiteral("Rulers in ") + unit);
    QSignalBlocker quiet(magnifier_);
    magnifier_->setChecked(state.showsMagnifier);
}

void DesignPane::rebuildColours() {
    auto colour = studio_.pickedColor.get();
    if (!colour) {
        coloursMotion_->setShown(false);
        return;
    }
    colours_->setContent(new ColorRows(
        *colour,
        [](const QString& snippet) {
            // Only the snippet, as plain text.
            QClipboard* clipboard = QApplication::clipboard();
            clipboard->clear();
            clipboard->setText(snippet);
        },
        colours_));
    coloursMotion_->setShown(true);
}

void DesignPane::choose() {
    QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a design"), dialogStartFolder(),
                                                DesignImage::dialogFilter());
    if (!file.isEmpty()) {
        loadDesign(studio_, file.toStdString());
    }
}

} // namespace obrisk
