#include "App/Studio/Views/DesignPane.h"

#include "App/Kit/FileDialogStart.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/Views/StudioPictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QVBoxLayout>

namespace obrisk {

namespace designPaneDetail {

constexpr int sliderSteps = 1000;

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<int>(view.size()));
}

} // namespace designPaneDetail

bool DesignPane::loadDesign(StudioModel& studio, const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    std::string name = file.filename().string();
    if (image.isNull()) {
        studio.message.set(name + " isn't an image Studio can read.");
        return false;
    }
    auto design = std::make_shared<const RasterImage>(rasterOf(image));
    studio.overlays.change([design](OverlayState& state) { state.design = design; });
    studio.designName.set(name);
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
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Compare with a design"), this));
    auto* zone = new QWidget(this);
    zone->setObjectName(QStringLiteral("DesignDropZone"));
    zone->setStyleSheet(QStringLiteral("#DesignDropZone { border: 1px dashed rgba(128,128,128,0.45); "
                                       "border-radius: 10px; }"));
    auto* zoneRow = new QHBoxLayout(zone);
    zoneRow->setContentsMargins(8, 8, 8, 8);
    zoneRow->setSpacing(6);
    designLabel_ = new QLabel(zone);
    designLabel_->setFont(ShellStyle::font(12));
    designLabel_->setTextFormat(Qt::PlainText);
    choose_ = new PaneButton(QStringLiteral("Choose"), PaneButton::Kind::secondary, zone);
    remove_ = new PaneButton(QStringLiteral("Remove"), PaneButton::Kind::plain, zone);
    QObject::connect(choose_, &QPushButton::clicked, this, [this] { choose(); });
    QObject::connect(remove_, &QPushButton::clicked, this, [this] {
        studio_.overlays.change([](OverlayState& state) { state.design.reset(); });
        studio_.designName.set(std::nullopt);
    });
    zoneRow->addWidget(designLabel_, 1);
    zoneRow->addWidget(choose_);
    zoneRow->addWidget(remove_);
    column->addWidget(zone);

    mode_ = new PaneSegmentsOf<DesignMode>(
        QStringLiteral("Mode"),
        {{DesignMode::overlay, QStringLiteral("Overlay")}, {DesignMode::slider, QStringLiteral("Slider")}},
        this);
    mode_->onSelect = [this](const DesignMode& mode) {
        studio_.overlays.change([mode](OverlayState& state) { state.designMode = mode; });
    };
    column->addWidget(mode_);
    auto* amountRow = new QHBoxLayout;
    sliderTitle_ = new QLabel(this);
    sliderTitle_->setFont(ShellStyle::font(11));
    amount_ = new QSlider(Qt::Horizontal, this);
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
    column->addLayout(amountRow);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Measure"), this));
    grid_ = new QCheckBox(QStringLiteral("Grid"), this);
    QObject::connect(grid_, &QCheckBox::toggled, this, [this](bool on) {
        studio_.overlays.change([on](OverlayState& state) { state.showsGrid = on; });
    });
    column->addWidget(grid_);
    gridStepSlot_ = new QVBoxLayout;
    gridStepSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(gridStepSlot_);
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
    colours_ = new QWidget(this);
    new QVBoxLayout(colours_);
    colours_->layout()->setContentsMargins(0, 0, 0, 0);
    colours_->layout()->setSpacing(3);
    column->addWidget(colours_);

    watches_.push_back(studio_.overlays.observe([this] { refresh(); }));
    watches_.push_back(studio_.designName.observe([this](const auto&) { refresh(); }));
    watches_.push_back(studio_.metrics.observe([this](const auto&) { refresh(); }));
    watches_.push_back(studio_.pickedColor.observe([this](const auto&) { rebuildColours(); }));
    refresh();
    rebuildColours();
}

void DesignPane::refresh() {
    OverlayState state = studio_.overlays.overlayState();
    bool loaded = state.design != nullptr;
    std::optional<std::string> name = studio_.designName.get();
    designLabel_->setText(name ? QString::fromStdString(*name) : QStringLiteral("Drop a design file"));
    choose_->setVisible(!loaded);
    remove_->setVisible(loaded);
    mode_->setVisible(loaded);
    mode_->setSelection(state.designMode);
    sliderTitle_->setVisible(loaded);
    amount_->setVisible(loaded);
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
        delete gridStep_;
        gridUnit_ = unit;
        std::vector<PaneSegmentsOf<double>::Choice> steps;
        for (double step : {4.0, 8.0, 16.0}) {
            steps.push_back({step, QStringLiteral("%1 %2").arg(static_cast<int>(step)).arg(unit)});
        }
        gridStep_ = new PaneSegmentsOf<double>(QStringLiteral("Grid step"), std::move(steps), this);
        gridStep_->onSelect = [this](const double& step) {
            studio_.overlays.change([step](OverlayState& state) { state.gridStep = step; });
        };
        gridStepSlot_->addWidget(gridStep_);
    }
    gridStep_->setVisible(state.showsGrid);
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
    QLayout* rows = colours_->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto colour = studio_.pickedColor.get();
    colours_->setVisible(colour.has_value());
    if (!colour) {
        return;
    }
    auto* swatch = new QLabel(colours_);
    swatch->setFixedSize(36, 18);
    swatch->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 4px;")
                              .arg(colour->red)
                              .arg(colour->green)
                              .arg(colour->blue)
                              .arg(colour->alpha / 255.0));
    rows->addWidget(swatch);
    for (auto format : studio::PickedColor::allFormats) {
        // The format and its copy button on one line, the snippet under them, wrapping in the pane.
        auto* row = new QWidget(colours_);
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* line = new QHBoxLayout;
        auto* title = new QLabel(designPaneDetail::text(studio::formatTitle(format)), row);
        title->setFont(ShellStyle::font(10, QFont::Medium));
        QString snippet = QString::fromStdString(colour->text(format));
        auto* code = new QLabel(snippet, row);
        code->setFont(ShellStyle::monospacedDigits(10));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setWordWrap(true);
        auto* copy = new PaneButton(QStringLiteral("Copy"), PaneButton::Kind::plain, row);
        QObject::connect(copy, &QPushButton::clicked, row, [copy, snippet] {
            QApplication::clipboard()->setText(snippet);
            copy->setText(QStringLiteral("Copied"));
        });
        line->addWidget(title);
        line->addStretch(1);
        line->addWidget(copy);
        stack->addLayout(line);
        stack->addWidget(code);
        rows->addWidget(row);
    }
}

void DesignPane::choose() {
    QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a design"), dialogStartFolder(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.pdf *.svg *.heic *.tif *.tiff)"));
    if (!file.isEmpty()) {
        loadDesign(studio_, file.toStdString());
    }
}

void DesignPane::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void DesignPane::dropEvent(QDropEvent* event) {
    QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        event->ignore();
        return;
    }
    if (loadDesign(studio_, urls.front().toLocalFile().toStdString())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

} // namespace obrisk
