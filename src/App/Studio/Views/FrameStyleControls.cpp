#include "App/Studio/Views/FrameStyleControls.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/FrameStyleChoices.h"
#include "App/Studio/Views/FrameLayers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace frameStyleControlsDetail {

// The slider works in thousandths of the room's range 0 to 0.2.
constexpr int roomSteps = 200;
constexpr double roomMaximum = 0.2;

} // namespace frameStyleControlsDetail

BackdropSwatch::BackdropSwatch(FrameStyle::Backdrop backdrop, QWidget* parent)
    : QAbstractButton(parent), backdrop_(std::move(backdrop)) {
    QString name = QString::fromStdString(swatchName(backdrop_));
    setToolTip(name);
    setAccessibleName(name);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    scale_ = new MotionValue(StageMotion::quick, 1, this);
    scale_->onChange = [this](double) { update(); };
}

void BackdropSwatch::retarget() {
    double target = selected_ ? 1.08 : (hovering_ ? 1.04 : 1);
    if (MotionValue::playsIn(this)) {
        scale_->setTarget(target);
    } else {
        scale_->jump(target);
    }
}

void BackdropSwatch::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        retarget();
        update();
    }
}

double BackdropSwatch::scale() const {
    return scale_->value();
}

void BackdropSwatch::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    retarget();
    QAbstractButton::enterEvent(event);
}

void BackdropSwatch::leaveEvent(QEvent* event) {
    hovering_ = false;
    retarget();
    QAbstractButton::leaveEvent(event);
}

void BackdropSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPointF centre = QRectF(rect()).center();
    scaleAbout(painter, centre, scale());
    // Inset so the scaled outline stays inside the widget.
    QRectF face = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(face, 6, 6);
    switch (backdrop_.kind) {
    case FrameStyle::Backdrop::Kind::solid:
        painter.fillPath(shape, FrameLayers::hexColour(backdrop_.first));
        break;
    case FrameStyle::Backdrop::Kind::gradient: {
        QLinearGradient gradient(face.topLeft(), face.bottomLeft());
        gradient.setColorAt(0, FrameLayers::hexColour(backdrop_.first));
        gradient.setColorAt(1, FrameLayers::hexColour(backdrop_.second));
        painter.fillPath(shape, gradient);
        break;
    }
    case FrameStyle::Backdrop::Kind::transparent:
    case FrameStyle::Backdrop::Kind::blurredScreen: {
        painter.fillPath(shape, ShellStyle::withAlpha(ShellStyle::primary(), 0.06));
        painter.setPen(ShellStyle::secondary());
        painter.setFont(ShellStyle::font(11));
        // A slashed circle for no background, a half-filled drop for the blurred screen.
        QString mark = backdrop_.kind == FrameStyle::Backdrop::Kind::transparent ? QStringLiteral("\u2298")
                                                                                 : QStringLiteral("\u25D2");
        painter.drawText(face, Qt::AlignCenter, mark);
        break;
    }
    }
    QPen outline = selected_ ? QPen(ShellStyle::accent(), 2)
                             : QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.2), 0.5);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

FrameStyleControls::FrameStyleControls(StoreSize::Media media, QWidget* parent)
    : QWidget(parent), media_(media) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Frame"), this));
    std::vector<PaneSegmentsOf<FrameStyle::Bezel>::Choice> bezels;
    for (auto bezel : {FrameStyle::Bezel::none, FrameStyle::Bezel::slim, FrameStyle::Bezel::full}) {
        bezels.push_back(
            {bezel, QString::fromUtf8(bezelText(bezel).data(), static_cast<int>(bezelText(bezel).size()))});
    }
    bezel_ = new PaneSegmentsOf<FrameStyle::Bezel>(QStringLiteral("Frame"), std::move(bezels), this);
    bezel_->onSelect = [this](const FrameStyle::Bezel& bezel) {
        edit([&](FrameStyle& s) { s.bezel = bezel; });
    };
    column->addWidget(bezel_);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Background"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    int index = 0;
    for (const FrameStyle::Backdrop& preset : backdropPresets()) {
        auto* swatch = new BackdropSwatch(preset, this);
        QObject::connect(swatch, &QAbstractButton::clicked, this,
                         [this, preset] { edit([&](FrameStyle& s) { s.backdrop = preset; }); });
        grid->addWidget(swatch, index / 8, index % 8, Qt::AlignCenter);
        swatches_.push_back(swatch);
        ++index;
    }
    grid->setColumnStretch(8, 1);
    column->addLayout(grid);

    column->addWidget(new PaneSectionTitle(QStringLiteral("Shape"), this));
    std::vector<PaneSegmentsOf<CanvasAspect>::Choice> aspects;
    for (CanvasAspect aspect : allCanvasAspects) {
        std::string_view text = canvasAspectText(aspect);
        aspects.push_back({aspect, QString::fromUtf8(text.data(), static_cast<int>(text.size()))});
    }
    aspect_ = new PaneSegmentsOf<CanvasAspect>(QStringLiteral("Shape"), std::move(aspects), this);
    aspect_->onSelect = [this](const CanvasAspect& aspect) {
        edit([&](FrameStyle& s) { s.aspect = aspect; });
    };
    column->addWidget(aspect_);

    auto* roomRow = new QHBoxLayout;
    auto* roomTitle = new QLabel(QStringLiteral("Room"), this);
    roomTitle->setFont(ShellStyle::font(11));
    QPalette secondary = roomTitle->palette();
    secondary.setColor(QPalette::WindowText, ShellStyle::secondary());
    roomTitle->setPalette(secondary);
    room_ = new QSlider(Qt::Horizontal, this);
    room_->setRange(0, frameStyleControlsDetail::roomSteps);
    room_->setAccessibleName(QStringLiteral("Room"));
    QObject::connect(room_, &QSlider::valueChanged, this, [this](int value) {
        // Only the person moves it: refresh sets it with its signals blocked.
        double padding = frameStyleControlsDetail::roomMaximum * value / frameStyleControlsDetail::roomSteps;
        edit([&](FrameStyle& s) { s.padding = padding; });
    });
    roomRow->addWidget(roomTitle);
    roomRow->addWidget(room_, 1);
    column->addLayout(roomRow);

    sizeMenu_ = new PaneDropdown(this);
    sizeMenu_->setAccessibleLabel(QStringLiteral("Store size"));
    sizeMenu_->onChoose = [this](std::size_t chosen) {
        std::vector<StoreSize> sizes = storeSizes(media_);
        std::optional<std::string> id;
        if (chosen > 0 && chosen - 1 < sizes.size()) {
            id = sizes[chosen - 1].id();
        }
        edit([&](FrameStyle& s) { s.storeSizeID = id; });
    };
    column->addWidget(sizeMenu_);
    refresh();
}

QWidget* FrameStyleControls::shapeControl() const {
    return aspect_;
}

void FrameStyleControls::setStyle(const FrameStyle& style) {
    if (style_ == style) {
        return;
    }
    style_ = style;
    refresh();
}

void FrameStyleControls::edit(const std::function<void(FrameStyle&)>& change) {
    FrameStyle edited = style_;
    change(edited);
    setStyle(edited);
    if (onChange) {
        onChange(style_);
    }
}

void FrameStyleControls::refresh() {
    bezel_->setSelection(style_.bezel);
    aspect_->setSelection(style_.aspect);
    // A store size fixes the canvas's shape.
    aspect_->setEnabled(!style_.storeSizeID);
    for (BackdropSwatch* swatch : swatches_) {
        swatch->setSelected(swatch->backdrop() == style_.backdrop);
    }
    {
        QSignalBlocker quiet(room_);
        room_->setValue(static_cast<int>(
            std::lround(std::clamp(style_.padding, 0.0, frameStyleControlsDetail::roomMaximum) /
                        frameStyleControlsDetail::roomMaximum * frameStyleControlsDetail::roomSteps)));
    }
    // No store size, then a section per store headed by its name, with its sizes of this media in
    // table order.
    std::vector<PaneDropdown::Choice> choices{
        {QStringLiteral("No store size"), !StoreSize::find(style_.storeSizeID)}};
    std::optional<StoreSize::Store> section;
    for (const StoreSize& size : storeSizes(media_)) {
        std::string_view store = storeText(size.store);
        PaneDropdown::Choice choice{QString::fromStdString(size.label()), style_.storeSizeID == size.id()};
        if (section != size.store) {
            section = size.store;
            choice.section = QString::fromUtf8(store.data(), static_cast<int>(store.size()));
        }
        choices.push_back(std::move(choice));
    }
    sizeMenu_->setChoices(QString::fromStdString(sizeMenuText(style_.storeSizeID, media_)),
                          std::move(choices));
}

} // namespace obrisk
