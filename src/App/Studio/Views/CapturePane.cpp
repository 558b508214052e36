#include "App/Studio/Views/CapturePane.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Studio/Views/FrameStyleControls.h"
#include "App/Studio/Views/StudioPictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace capturePaneDetail {

// The framed preview is never taller than this.
constexpr int previewHeight = 180;
constexpr int previewRadius = 8;
constexpr double symbolSize = 12;

} // namespace capturePaneDetail

namespace {

// The framed still, drawn at a scale about its centre while it comes and goes.
class PreviewPicture final : public QLabel {
public:
    using QLabel::QLabel;
    void setScale(double scale) {
        if (scale != scale_) {
            scale_ = scale;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (scale_ == 1) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPointF centre = QRectF(rect()).center();
        scaleAbout(painter, centre, scale_);
        QPixmap shown = pixmap();
        QSizeF size = QSizeF(shown.size()) / shown.devicePixelRatio();
        painter.drawPixmap(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), shown,
                           QRectF(shown.rect()));
    }

private:
    double scale_ = 1;
};

// The framed still clipped to the preview's rounded corners.
QPixmap roundedPreview(const QImage& picture) {
    QPixmap rounded(picture.size());
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(), QSizeF(picture.size())), capturePaneDetail::previewRadius,
                           capturePaneDetail::previewRadius);
    painter.setClipPath(corners);
    painter.drawImage(0, 0, picture);
    return rounded;
}

} // namespace

QString CapturePane::recordTitle(bool isRecording, bool isStopping) {
    if (isStopping) {
        return QStringLiteral("Saving");
    }
    return isRecording ? QStringLiteral("Stop") : QStringLiteral("Record");
}

CapturePane::CapturePane(StudioModel& studio, std::function<void(const CaptureProject&)> openEditor,
                         QWidget* parent)
    : QWidget(parent), studio_(studio), openEditor_(std::move(openEditor)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* captureRow = new QHBoxLayout;
    captureRow->setSpacing(6);
    record_ = new PaneButton(QStringLiteral("Record"), PaneButton::Kind::secondary, this);
    screenshot_ = new PaneButton(QStringLiteral("Screenshot"), PaneButton::Kind::secondary, this);
    screenshot_->setLeadingSymbol(QStringLiteral("camera"), capturePaneDetail::symbolSize);
    for (PaneButton* button : {record_, screenshot_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A click leaves the keyboard where it was: what is recorded is used next, and a Space
        // meant for the phone must not press Stop. Tab still reaches both.
        button->setFocusPolicy(Qt::TabFocus);
        captureRow->addWidget(button, 1);
    }
    QObject::connect(record_, &QPushButton::clicked, this, [this] {
        if (studio_.recorder().isRecording.get()) {
            studio_.stopRecording();
        } else {
            studio_.startRecording();
        }
    });
    QObject::connect(screenshot_, &QPushButton::clicked, this, [this] { studio_.captureStill(); });
    column->addLayout(captureRow);
    // The row moves on the quick spring as recording starts and stops: the record button's label
    // warms to red and cools back while its old title and symbol fade out over the new.
    recordMotion_ = new MotionValue(StageMotion::quick, studio_.recorder().isRecording.get() ? 1 : 0, this);
    recordMotion_->onChange = [this](double recording) { tintRecord(recording); };

    auto* preview = new PreviewPicture(this);
    preview_ = preview;
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setAccessibleName(QStringLiteral("Framed screenshot"));
    column->addWidget(preview_);
    preview_->hide();
    // A new still grows in from 0.94 as it fades in, on the spring of content changes.
    previewMotion_ = new WidgetMotion(preview_, StageMotion::gentle, StageMotion::scaled(0.94), this);
    previewMotion_->onLook = [preview](const StageMotion::Look& look) { preview->setScale(look.scale); };

    style_ = new FrameStyleControls(StoreSize::Media::screenshot, this);
    style_->onChange = [this](const FrameStyle& style) { studio_.style.set(style); };
    column->addWidget(style_);

    storeRow_ = new QWidget(this);
    auto* stores = new QHBoxLayout(storeRow_);
    stores->setContentsMargins(0, 0, 0, 0);
    stores->setSpacing(6);
    for (StoreSize::Store store : StoreSize::allStores) {
        QString text = QString::fromUtf8(storeText(store).data(), static_cast<int>(storeText(store).size()));
        auto* button = new PaneButton(text, PaneButton::Kind::secondary, storeRow_);
        button->setToolTip(QStringLiteral("Save every %1 screenshot size").arg(text));
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, store] { studio_.exportStoreSet(store); });
        stores->addWidget(button);
    }
    stores->addStretch(1);
    column->addWidget(storeRow_);
    storeRow_->hide();
    storeMotion_ = new WidgetMotion(storeRow_, StageMotion::gentle, StageMotion::fade, this);

    edit_ = new PaneButton(QStringLiteral("Edit last recording"), PaneButton::Kind::secondary, this);
    QObject::connect(edit_, &QPushButton::clicked, this, [this] {
        if (auto project = studio_.lastProject.get(); project && openEditor_) {
            openEditor_(*project);
        }
    });
    column->addWidget(edit_, 0, Qt::AlignLeft);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(studio_.recorder().isRecording.observe(changed));
    watches_.push_back(studio_.isStopping.observe(changed));
    watches_.push_back(studio_.isCapturing.observe(changed));
    watches_.push_back(studio_.framedStill.observe(changed));
    watches_.push_back(studio_.lastProject.observe(changed));
    watches_.push_back(studio_.style.observe(changed));
    refresh();
}

void CapturePane::refresh() {
    bool recording = studio_.recorder().isRecording.get();
    bool stopping = studio_.isStopping.get();
    QString symbol = recording ? QStringLiteral("stop.fill") : QStringLiteral("record.circle");
    if (!record_->leadingSymbol().isEmpty() && record_->leadingSymbol() != symbol) {
        // The old symbol fades out over the new one.
        fadeOutPicture(record_, this, StageMotion::quick);
    }
    record_->setText(recordTitle(recording, stopping));
    record_->setLeadingSymbol(symbol, capturePaneDetail::symbolSize);
    record_->setEnabled(!stopping);
    if (MotionValue::playsIn(record_)) {
        recordMotion_->setTarget(recording ? 1 : 0);
    } else {
        recordMotion_->jump(recording ? 1 : 0);
    }
    tintRecord(recordMotion_->value());
    screenshot_->setEnabled(!studio_.isCapturing.get());

    if (auto framed = studio_.framedStill.get()) {
        QImage picture = imageOf(*framed);
        int width = std::max(1, this->width() > 0 ? this->width() : 280);
        preview_->setPixmap(roundedPreview(picture.scaled(width, capturePaneDetail::previewHeight,
                                                          Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        previewMotion_->setShown(true);
    } else {
        // The last picture stays while it fades out.
        previewMotion_->setShown(false);
    }
    style_->setStyle(studio_.style.get());
    storeMotion_->setShown(studio_.lastStill() != nullptr);
    edit_->setVisible(studio_.lastProject.get().has_value());
}

void CapturePane::tintRecord(double recording) {
    const double towardRed = std::clamp(recording, 0.0, 1.0);
    if (towardRed <= 0) {
        record_->setTint(std::nullopt);
        return;
    }
    if (towardRed >= 1) {
        record_->setTint(ShellStyle::red());
        return;
    }
    const QColor resting = ShellStyle::colour(record_->look().label);
    record_->setTint(ShellStyle::blend(resting, ShellStyle::red(), towardRed));
}

} // namespace obrisk
