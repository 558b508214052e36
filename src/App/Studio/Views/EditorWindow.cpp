/*
 * Builds and runs the clip editor's windows, keeping at most one per capture in a registry keyed
 * by the capture's id. Showing a capture raises its open window, or makes a surface, then a model
 * whose player draws into it, then the frame and view around both. Controls write their edits to
 * the model, and the view and the trim bar observe the model and redraw from it, so the model
 * holds the state and the widgets mirror it. Values going back into the controls are set with
 * their signals blocked where they would otherwise return as edits. Closing a window pauses the
 * player, drops the registry entry and deletes the widgets later.
 */
#include "App/Studio/Views/EditorWindow.h"

#include "App/Kit/CountLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Studio/CaptureThumbnail.h"
#include "App/Studio/TrimBarGeometry.h"
#include "App/Studio/Views/EditorMedia.h"
#include "App/Studio/Views/FrameStyleControls.h"
#include "App/Studio/Views/MovieClipPlayer.h"
#include "App/Studio/Views/StudioPictures.h"
#include "Devices/Common/Screenshots.h"
#include "Runtime/MemoryTuning.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace editorWindowDetail {

// QSlider counts in whole numbers, so every range is cut into this many steps; for a zoom of 1 to
// 4 one step is 0.003.
constexpr int sliderSteps = 1000;
// At or under this zoom nothing is reframed, so the focus sliders have nothing to move.
constexpr double noZoom = 1.001;

QLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ShellStyle::font(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ShellStyle::secondary());
    label->setPalette(palette);
    return label;
}

// A titled slider row over [low, high].
QSlider* sliderRow(QVBoxLayout* column, const QString& title, double low, double high, QWidget* parent,
                   std::function<void(double)> changed) {
    auto* row = new QHBoxLayout;
    QLabel* label = secondaryText(title, parent);
    label->setFixedWidth(44);
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, sliderSteps);
    slider->setAccessibleName(title);
    // Maps the step back onto the range: 500 on the zoom row gives 1 + 3 × 500 / 1000 = 2.5. The
    // product is a double before the division, so no fraction is lost.
    QObject::connect(slider, &QSlider::valueChanged, parent,
                     [low, high, changed = std::move(changed)](int value) {
                         changed(low + (high - low) * value / sliderSteps);
                     });
    row->addWidget(label);
    row->addWidget(slider, 1);
    column->addLayout(row);
    return slider;
}

void setSlider(QSlider* slider, double value, double low, double high) {
    // Without the block, a value coming from the model would be sent back to it as an edit,
    // rounded to the nearest step. The mapping is the inverse of the row's own, so a zoom of 2.5
    // gives step 500; `low` and `high` must be the ones the row was made with, and must differ.
    QSignalBlocker quiet(slider);
    slider->setValue(static_cast<int>(std::lround((value - low) / (high - low) * sliderSteps)));
}

// The open editors, by capture.
struct Open {
    // These pointers don't own the widgets. The entry is erased in the window's closeEvent, before
    // its deletion is even asked for, so a lookup doesn't hand out a closed window.
    QWidget* window = nullptr;
    EditorView* view = nullptr;
    std::shared_ptr<EditorModel> model;
};

// Made on first use and guarded by no lock, which is why lookups, opening and closing must stay on
// one thread.
std::map<UUID, Open>& registry() {
    static std::map<UUID, Open> open;
    return open;
}

bool& selfTest() {
    static bool running = false;
    return running;
}

// A self-test run works behind the person's windows and never takes their focus.
void bringForward(QWidget* window) {
    if (selfTest()) {
        window->lower();
        return;
    }
    window->raise();
    window->activateWindow();
}

// Made as a window's last child, it goes after every other: what they free while they go, and
// meanwhile, goes back to the system.
class GivingBackUntilGone final : public QObject {
public:
    explicit GivingBackUntilGone(QObject* parent) : QObject(parent) { }

private:
    // Has no calls of its own: it works by living exactly as long as this object does.
    GivingBackMemory givingBack_;
};

// The editor's window: closing it pauses its player and forgets it, so the next show opens afresh.
class EditorFrame final : public QWidget {
public:
    EditorFrame(UUID id, std::shared_ptr<EditorModel> model) : id_(id), model_(std::move(model)) { }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Pausing comes first, while the model and its surface are still whole. Once the entry is
        // erased, find returns null for this capture, and a new show builds another window even if
        // this one is still waiting to be deleted.
        model_->player().pause();
        registry().erase(id_);
        event->accept();
        // The clip's decoder, its frames and its canvas-size framing layers go with the window's
        // children: what they free goes back to the system, until the last child has gone.
        new GivingBackUntilGone(this);
        // Deletion waits for the event loop, so this handler and its callers finish on a live
        // object. The window is made with WA_DeleteOnClose off, which leaves this as the one place
        // that asks for its deletion.
        deleteLater();
    }

private:
    UUID id_;
    std::shared_ptr<EditorModel> model_;
};

} // namespace editorWindowDetail

PlayerSurface::PlayerSurface(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 200);
    setAccessibleName(QStringLiteral("Clip"));
}

void PlayerSurface::present(const QImage& picture) {
    picture_ = picture;
    // Only schedules a paint, so when several pictures come before the next one, just the last is
    // drawn.
    update();
}

void PlayerSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(20, 20, 22));
    // The dark rounded panel is already painted, so a player without a picture leaves an empty
    // panel.
    if (picture_.isNull()) {
        return;
    }
    // Fits the whole picture inside and centres it: one of 1000 × 2000 in a 500 × 500 widget
    // becomes 250 × 500, with 125 free on the left and right.
    QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                  fitted.height());
    painter.drawImage(target, picture_);
}

TrimBar::TrimBar(EditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(48);
    setAccessibleName(QStringLiteral("Trim"));
    for (auto [handle, name] : {std::pair{&startHandle_, "Trim start"}, std::pair{&endHandle_, "Trim end"}}) {
        *handle = new QWidget(this);
        (*handle)->setAccessibleName(QString::fromUtf8(name));
        // The bar itself takes the drags, so a press on a handle reaches it.
        (*handle)->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The shown edges start at the project's current trim and the scales and opacity at 1, so a
    // new bar is drawn in its resting state.
    const CaptureProject opened = model_.project.get();
    startScale_ = new MotionValue(StageMotion::quick, 1, this);
    endScale_ = new MotionValue(StageMotion::quick, 1, this);
    strip_ = new MotionValue(StageMotion::gentle, 1, this);
    shownStart_ = new MotionValue(StageMotion::gentle, opened.trimStart, this);
    shownEnd_ = new MotionValue(StageMotion::gentle, opened.trimEnd, this);
    for (MotionValue* value : {startScale_, endScale_, strip_, shownStart_, shownEnd_}) {
        // The motions hold values only; each change asks for a repaint, and paintEvent reads them
        // all afresh.
        value->onChange = [this](double) { update(); };
    }
    auto redraw = [this](const auto&) { update(); };
    watches_.push_back(model_.thumbnails.observe([this](const EditorModel::Thumbnails& thumbnails) {
        std::size_t count = thumbnails ? thumbnails->size() : 0;
        // The strip fades in only when the number of pictures changes to something above zero.
        // Going from none to 12 fades; replacing 12 by another 12 just repaints. An absent list
        // counts as zero.
        if (count != thumbnailCount_ && count > 0 && MotionValue::playsIn(this)) {
            strip_->jump(0);
            strip_->setTarget(1);
        }
        thumbnailCount_ = count;
        update();
    }));
    watches_.push_back(model_.playhead.observe(redraw));
    watches_.push_back(model_.project.observe([this](const CaptureProject& project) {
        follow(project);
        placeHandles();
        update();
    }));
    placeHandles();
}

void TrimBar::follow(const CaptureProject& project) {
    // Under a held handle the edges follow the pointer; otherwise they glide to where they now are.
    bool glide = !heldHandle_ && MotionValue::playsIn(this);
    for (auto [shown, time] :
         {std::pair{shownStart_, project.trimStart}, std::pair{shownEnd_, project.trimEnd}}) {
        // Compares with the target, not the value on its way there, so an edit that leaves the
        // trim alone, such as a new style, doesn't disturb a running glide.
        if (time == shown->target()) {
            continue;
        }
        if (glide) {
            shown->setTarget(time);
        } else {
            shown->jump(time);
        }
    }
}

void TrimBar::hold(std::optional<bool> handle) {
    // Repeated calls with the same handle end here, so the scale motions aren't started again.
    if (handle == heldHandle_) {
        return;
    }
    heldHandle_ = handle;
    bool playing = MotionValue::playsIn(this);
    for (auto [scale, isStart] : {std::pair{startScale_, true}, std::pair{endScale_, false}}) {
        // An empty optional equals neither true nor false, so with nothing held both handles go
        // back to 1. Holding true gives the start handle 1.15 and the end handle 1.
        double target = heldHandle_ == isStart ? heldScale : 1;
        if (playing) {
            scale->setTarget(target);
        } else {
            scale->jump(target);
        }
    }
}

double TrimBar::barWidth() const {
    // Never negative, even when the widget is narrower than its two overhangs.
    return std::max(0.0, width() - 2 * overhang);
}

double TrimBar::positionOf(double time) const {
    // The geometry counts from the bar's left end, so the overhang is added to get widget points;
    // the mouse handlers subtract it for the way back.
    return overhang + TrimBarGeometry(model_.project.get(), barWidth()).position(time);
}

void TrimBar::resizeEvent(QResizeEvent*) {
    placeHandles();
}

void TrimBar::placeHandles() {
    CaptureProject project = model_.project.get();
    const double half = TrimBarGeometry::handleWidth / 2;
    startHandle_->setGeometry(QRectF(positionOf(project.trimStart) - half, 0, 2 * half, height()).toRect());
    endHandle_->setGeometry(QRectF(positionOf(project.trimEnd) - half, 0, 2 * half, height()).toRect());
}

void TrimBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on x = 0 is the bar's left end, not the widget's; a handle at the clip's start is
    // therefore drawn partly at negative x.
    painter.translate(overhang, 0);
    double w = barWidth();
    double h = height();
    CaptureProject project = model_.project.get();
    TrimBarGeometry bar(project, w);
    // The edges come from the motions, so they can lag behind the project during a glide; the
    // playhead is taken directly from the model and doesn't glide.
    double a = bar.position(shownStart_->value());
    double b = bar.position(shownEnd_->value());
    double p = bar.position(model_.playhead.get());

    // The strip: the thumbnails side by side, each filling its cell, cropped.
    if (auto thumbnails = model_.thumbnails.get(); thumbnails && !thumbnails->empty()) {
        QPainterPath strip;
        strip.addRoundedRect(QRectF(0, 0, w, h), 6, 6);
        // The rounded clip and the opacity are for the strip only; the matching restore lifts them
        // before the shade, outline and handles are drawn.
        painter.save();
        painter.setClipPath(strip);
        // A spring may swing past its target, while the painter takes opacities from 0 to 1.
        painter.setOpacity(std::clamp(strip_->value(), 0.0, 1.0));
        double cell = w / static_cast<double>(thumbnails->size());
        for (std::size_t i = 0; i < thumbnails->size(); ++i) {
            QImage picture = imageOf((*thumbnails)[i]);
            QRectF target(cell * static_cast<double>(i), 0, cell, h);
            QSizeF filled = QSizeF(picture.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
            // Finds the part of the picture that fills the cell. For a 50 × 96 picture in a 40 ×
            // 48 cell the filled size is 40 × 76.8; the overflow of 28.8 is split evenly, so the
            // source starts at row 18 and takes the full 50 columns and 60 of the 96 rows.
            QRectF source((filled.width() - cell) / 2 * picture.width() / filled.width(),
                          (filled.height() - h) / 2 * picture.height() / filled.height(),
                          cell * picture.width() / filled.width(), h * picture.height() / filled.height());
            painter.drawImage(target, picture, source);
        }
        painter.restore();
    }
    QColor shade(0, 0, 0, static_cast<int>(std::lround(0.55 * 255)));
    // Shades what is cut away before and after the kept part. The limits at zero keep a width from
    // turning negative when an edge lies outside the bar.
    painter.fillRect(QRectF(0, 0, std::max(0.0, a), h), shade);
    painter.fillRect(QRectF(b, 0, std::max(0.0, w - b), h), shade);
    const QColor yellow(255, 204, 0);
    QPen outline(yellow, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the path, so moving in by 1 at the top and bottom keeps the
    // line within the height. The kept part is drawn at least 2 wide, even when its edges meet.
    painter.drawRoundedRect(QRectF(a, 1, std::max(2.0, b - a), h - 2), 6, 6);
    // The handles, centred on the kept part's edges; the end handle lies over the start handle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(yellow);
    const double half = TrimBarGeometry::handleWidth / 2;
    for (auto [x, scale] : {std::pair{a, startScale_->value()}, std::pair{b, endScale_->value()}}) {
        painter.save();
        // Scaling about the handle's centre lets it grow in place. The save and restore around it
        // keep one handle's scale from reaching the other.
        scaleAbout(painter, QPointF(x, h / 2), scale);
        painter.drawRoundedRect(QRectF(x - half, 0, 2 * half, h), 3, 3);
        painter.restore();
    }
    // The playhead, its left edge at the time shown, not held to the bar.
    painter.fillRect(QRectF(p, 0, 1.5, h), Qt::white);
}

void TrimBar::mousePressEvent(QMouseEvent* event) {
    TrimBarGeometry bar(model_.project.get(), barWidth());
    double x = event->position().x() - overhang;
    std::optional<bool> handle = bar.handleAt(x);
    // The handle is marked as held before the drag changes the project, because follow reads that
    // mark: the edges then jump with the pointer instead of gliding after it.
    hold(handle);
    if (handle) {
        model_.dragTrimHandle(*handle, x, barWidth());
    } else {
        // A press away from both handles moves the playhead there at once, and further movement
        // goes on scrubbing.
        model_.seek(bar.timeAt(x));
    }
}

void TrimBar::mouseMoveEvent(QMouseEvent* event) {
    // Movement counts only while the left button is down.
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    double x = event->position().x() - overhang;
    // The choice made at the press lasts until the release: a trim drag keeps its handle even when
    // the pointer passes over the other one, and a scrub doesn't pick up a handle on its way.
    if (heldHandle_) {
        model_.dragTrimHandle(*heldHandle_, x, barWidth());
    } else {
        model_.seek(TrimBarGeometry(model_.project.get(), barWidth()).timeAt(x));
    }
}

void TrimBar::mouseReleaseEvent(QMouseEvent*) {
    // Lets the handle shrink back to its normal size; later trim changes glide again. After a
    // scrub nothing was held, and the call does nothing.
    hold(std::nullopt);
}

EditorView::EditorView(std::shared_ptr<EditorModel> model, PlayerSurface* surface, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), surface_(surface) {
    using namespace editorWindowDetail;
    setMinimumSize(760, 520);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The column is inset 14 points; the trim bar's widget reaches further by its handles' overhang,
    // so the handles at the clip's ends are drawn and taken whole.
    const int inset = 14 - static_cast<int>(TrimBar::overhang);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(inset, 34, inset, 14);
    left->setSpacing(10);
    auto* surfaceRoom = new QVBoxLayout;
    // Gives back what the column's smaller inset took away, so the surface stands 14 points in, as
    // does the transport row, and only the trim bar reaches further out.
    surfaceRoom->setContentsMargins(14 - inset, 0, 14 - inset, 0);
    // The surface arrives without a parent; from here the view owns it and deletes it with its
    // other children.
    surface_->setParent(this);
    surfaceRoom->addWidget(surface_);
    left->addLayout(surfaceRoom, 1);
    trim_ = new TrimBar(*model_, this);
    left->addWidget(trim_);
    auto* transport = new QHBoxLayout;
    transport->setContentsMargins(14 - inset, 0, 14 - inset, 0);
    transport->setSpacing(8);
    play_ = new ToolButton(
        {.title = "Play", .symbol = "play.fill"}, [this] { model_->togglePlay(); }, this);
    // Its digits roll up to each new length.
    kept_ = new CountLabel(this, CountLabel::Roll::up);
    kept_->setFont(ShellStyle::monospacedDigits(11));
    colourText(kept_, ShellStyle::secondary());
    transport->addWidget(play_);
    transport->addWidget(kept_);
    transport->addStretch(1);
    left->addLayout(transport);
    row->addLayout(left, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
    row->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setFixedWidth(280);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* side = new QWidget(scroll);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(14, 34, 14, 14);
    column->setSpacing(8);
    style_ = new FrameStyleControls(StoreSize::Media::video, side);
    style_->onChange = [this](const FrameStyle& style) {
        // Takes the project afresh at each change and replaces its style, so edits made elsewhere
        // in the meantime, such as a trim, aren't overwritten by an old copy.
        CaptureProject changed = model_->project.get();
        changed.style = style;
        model_->setProject(std::move(changed));
    };
    column->addWidget(style_);
    touches_ = new QCheckBox(QStringLiteral("Touch indicators"), side);
    QObject::connect(touches_, &QCheckBox::toggled, this, [this](bool on) {
        CaptureProject changed = model_->project.get();
        changed.style.showTouches = on;
        model_->setProject(std::move(changed));
    });
    column->addWidget(touches_);
    column->addWidget(new PaneSectionTitle(QStringLiteral("Reframe"), side));
    // The ranges given to these three rows are repeated in refresh, and must be changed in both
    // places or the sliders will show wrong values.
    zoom_ = sliderRow(column, QStringLiteral("Zoom"), 1, 4, side,
                      [this](double value) { model_->setZoom(value); });
    across_ = sliderRow(column, QStringLiteral("Across"), 0, 1, side,
                        [this](double value) { model_->setFocusX(value); });
    down_ = sliderRow(column, QStringLiteral("Down"), 0, 1, side,
                      [this](double value) { model_->setFocusY(value); });
    column->addWidget(new PaneSectionTitle(QStringLiteral("Export"), side));
    // Made without a title; refresh sets it from the model before the constructor ends.
    export_ = new PaneButton(QString(), PaneButton::Kind::primary, side);
    export_->setLeadingSymbol(QStringLiteral("square.and.arrow.up"), 12);
    export_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The store size is looked up at the click, so it follows the style chosen last.
    QObject::connect(export_, &QPushButton::clicked, this,
                     [this] { model_->exportAs(StoreSize::find(model_->project.get().style.storeSizeID)); });
    column->addWidget(export_);
    // The line's own 14-point inset would sit inside the column's; without it its text stands in
    // line with the rows above.
    error_ = new HudMessage(QString(), true);
    error_->setContentsMargins(0, 8, 0, 8);
    // It fades in where it stands while the rows below make way on the quick spring, and leaves the
    // same way.
    errorHolder_ = new TopEdgeSlide(error_, side);
    errorHolder_->setRoomFollows(true);
    errorHolder_->setSlides(false);
    errorHolder_->motion().setSpring(StageMotion::quick);
    errorHolder_->hide();
    column->addWidget(errorHolder_);
    column->addWidget(new PaneSectionTitle(QStringLiteral("Recorded"), side));
    recorded_ = secondaryText(QString(), side);
    column->addWidget(recorded_);
    column->addStretch(1);
    scroll->setWidget(side);
    row->addWidget(scroll);

    // One handler serves every value watched here, and it reads them all again whichever has
    // changed. The playhead isn't among them: the trim bar watches it, so playback doesn't refresh
    // the whole side column at every step.
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(model_->project.observe(changed));
    watches_.push_back(model_->isPlaying.observe(changed));
    watches_.push_back(model_->isExporting.observe(changed));
    watches_.push_back(model_->message.observe(changed));
    watches_.push_back(model_->zoom.observe(changed));
    watches_.push_back(model_->focusX.observe(changed));
    watches_.push_back(model_->focusY.observe(changed));
    // Fills the controls for the first time. It touches nearly every widget made above, so it must
    // come after all of them.
    refresh();
}

void EditorView::refresh() {
    using namespace editorWindowDetail;
    CaptureProject project = model_->project.get();
    bool playing = model_->isPlaying.get();
    play_->setState(playing ? ToolButtonState{.title = "Pause", .symbol = "pause.fill"}
                            : ToolButtonState{.title = "Play", .symbol = "play.fill"});
    kept_->setCount(QString::fromStdString(EditorModel::keptText(project)));
    style_->setStyle(project.style);
    {
        // Without this the checkbox would report the model's own value as a new edit, and its
        // handler would write the project back in the middle of a refresh.
        QSignalBlocker quiet(touches_);
        touches_->setChecked(project.style.showTouches);
    }
    setSlider(zoom_, model_->zoom.get(), 1, 4);
    setSlider(across_, model_->focusX.get(), 0, 1);
    setSlider(down_, model_->focusY.get(), 0, 1);
    // The first step of the zoom slider, 1.003, already counts as zoomed and enables the focus
    // sliders; at exactly 1 they are disabled but keep showing their values.
    bool zoomed = model_->zoom.get() > noZoom;
    across_->setEnabled(zoomed);
    down_->setEnabled(zoomed);
    export_->setText(QString::fromStdString(model_->exportTitle()));
    export_->setLeadingBusy(model_->isExporting.get());
    // Stays disabled while an export runs, so a second can't be started from this button.
    export_->setEnabled(!model_->isExporting.get());
    auto failure = model_->message.get();
    // When the message goes away its text is left in place, so the line still has something to
    // show while its holder takes it out.
    if (failure) {
        error_->setMessage(QString::fromStdString(*failure), true);
    }
    errorHolder_->setShown(failure.has_value());
    recorded_->setText(QString::fromStdString(EditorModel::recordedDetail(project.counts)));
}

namespace EditorWindow {

QWidget* find(const UUID& id) {
    auto& open = editorWindowDetail::registry();
    auto found = open.find(id);
    // An unknown or already closed capture gives null, which show relies on to tell whether to
    // open a new window.
    return found == open.end() ? nullptr : found->second.window;
}

EditorView* findView(const UUID& id) {
    auto& open = editorWindowDetail::registry();
    auto found = open.find(id);
    return found == open.end() ? nullptr : found->second.view;
}

void setSelfTest(bool selfTest) {
    editorWindowDetail::selfTest() = selfTest;
}

QWidget* show(const CaptureProject& project, const ModelMaker& makeModel) {
    // With a window already open, neither the model maker nor the rest of `project` is used: edits
    // in that editor stay, and a changed name doesn't reach its title.
    if (QWidget* window = find(project.id)) {
        editorWindowDetail::bringForward(window);
        return window;
    }
    // The surface must exist before the model, whose player draws into it, and the view can only
    // be made after both.
    auto* surface = new PlayerSurface;
    std::shared_ptr<EditorModel> model = makeModel(project, *surface);
    if (!model) {
        // The surface has no parent yet, so nothing else would delete it; no window was made and
        // nothing was registered.
        delete surface;
        return nullptr;
    }
    auto* window = new editorWindowDetail::EditorFrame(project.id, model);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QString::fromStdString(project.name));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new EditorView(model, surface, window);
    layout->addWidget(view);
    window->setMinimumSize(760, 520);
    window->resize(860, 660);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect free = screen->availableGeometry();
        // Half of 860 × 660, so the window is centred in the part of the screen that panels and
        // docks leave free.
        window->move(free.center() - QPoint(430, 330));
    }
    // Registered before it is shown, so a lookup made while the window appears already finds it.
    // The entry also shares the model with the frame and the view.
    editorWindowDetail::registry()[project.id] = {window, view, model};
    window->show();
    editorWindowDetail::bringForward(window);
    return window;
}

ModelMaker movieModels(Executor executor) {
    // The closure keeps its own copy of the executor, so one maker can serve many editors, each
    // with a player of its own.
    return [executor](const CaptureProject& project, PlayerSurface& surface) -> std::shared_ptr<EditorModel> {
        auto player = std::make_shared<MovieClipPlayer>(project.folder / "raw.mov");
        // The surface is captured by reference: the player may call this only while the surface
        // lives.
        player->setShow([&surface](const QImage& picture) { surface.present(picture); });
        EditorServices services = editorMedia(
            Screenshots::moviesFolder(),
            [executor](std::optional<RasterImage> picture, std::filesystem::path file, std::string detail) {
                CaptureThumbnail::shared(executor).show(std::move(picture), std::move(file),
                                                        std::move(detail), nullptr);
            });
        return EditorModel::open(project, std::move(player), std::move(services), executor, Clock::live());
    };
}

} // namespace EditorWindow

} // namespace obrisk
