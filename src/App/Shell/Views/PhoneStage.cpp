#include "App/Shell/Views/PhoneStage.h"

#include "App/Kit/Look/DeviceFrameSkin.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/CaptureTool.h"
#include "App/Shell/Views/ShutterFlash.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace phonestage_detail {

// One agent's request to control the device, with the person's two answers.
class GrantPromptView : public QWidget {
public:
    GrantPromptView(const shell::GrantRequest& request, const std::string& deviceName,
                    std::function<void(bool)> answer, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("GrantPrompt"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(10);
        auto* text =
            new QLabel(QStringLiteral("%1 wants to control %2.")
                           .arg(QString::fromStdString(request.client), QString::fromStdString(deviceName)),
                       this);
        text->setFont(ShellStyle::font(13, QFont::Medium));
        text->setWordWrap(true);
        column->addWidget(text);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* deny = new QPushButton(QStringLiteral("Don't Allow"), this);
        auto* allow = new QPushButton(QStringLiteral("Allow"), this);
        allow->setDefault(true);
        QObject::connect(deny, &QPushButton::clicked, this, [answer] { answer(false); });
        QObject::connect(allow, &QPushButton::clicked, this, [answer] { answer(true); });
        row->addWidget(deny);
        row->addWidget(allow);
        column->addLayout(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ShellStyle::paintGlass(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16);
    }
};

bool carriesFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace phonestage_detail

PhoneStage::PhoneStage(Areas areas, std::function<QWidget*()> currentSurface,
                       std::function<void(const std::string&)> showWindow, QWidget* parent)
    : QWidget(parent), areas_(areas), currentSurface_(std::move(currentSurface)),
      showWindow_(std::move(showWindow)) {
    setObjectName(QStringLiteral("PhoneStage"));
    setAcceptDrops(true);
    // Over the picture, under the cards: a white flash on every screenshot of the shown device.
    flash_ = new ShutterFlash(
        areas_.picture.capture(), [this] { return areas_.picture.pictureSize().value_or(ShellSize{}); },
        this);
    drop_ = new DropCardView(this);
    inputBox_ = new InputTakenOverBox([this] { press(StageCard::Button::takeBack); },
                                      [this] { press(StageCard::Button::checkAgain); }, this);
    status_ = new StatusCardView(this);
    // Hidden until a layer asks for them; each then comes with its own transition.
    for (QWidget* card :
         {static_cast<QWidget*>(drop_), static_cast<QWidget*>(inputBox_), static_cast<QWidget*>(status_)}) {
        card->hide();
    }
    statusMotion_ = new WidgetMotion(status_, StageMotion::gentle, StageMotion::scaled(0.97), this);
    dropMotion_ = new WidgetMotion(drop_, StageLayers::cardSpring, StageMotion::scaled(0.96), this);
    inputBoxMotion_ = new WidgetMotion(inputBox_, StageLayers::cardSpring, StageMotion::fromTop(40), this);
    for (WidgetMotion* card : {statusMotion_, dropMotion_, inputBoxMotion_}) {
        card->onLook = [this](const StageMotion::Look&) { place(); };
    }
    pictureMotion_ = new MotionValue(StageLayers::pictureSpring, 1, this);
    dimMotion_ = new MotionValue(StageLayers::dimSpring, 1, this);
    pictureMotion_->onChange = [this](double) { applyPictureLook(); };
    dimMotion_->onChange = [this](double) { applyPictureLook(); };
    subscription_ = areas_.inventory.observe([this] { refresh(); });
    // Turning developer tools off ends a hovering drag's offer at once.
    developerWatch_ = areas_.tools.panes().showsDeveloperTools.observe([this](const bool& on) {
        if (!on && isDropTarget_) {
            isDropTarget_ = false;
            refresh();
        }
    });
    refresh();
}

PhoneStage::~PhoneStage() = default;

void PhoneStage::press(StageCard::Button button) {
    pressStageCard(areas_.inventory, areas_.stage, areas_.windows, button, showWindow_);
}

void PhoneStage::refresh() {
    QWidget* surface = currentSurface_ ? currentSurface_() : nullptr;
    std::uint64_t generation = areas_.picture.surfaceGeneration();
    bool entering = false;
    if (surface == nullptr) {
        letPictureGo();
        delete mount_;
        mount_ = nullptr;
    } else if (mount_ == nullptr || generation != generation_ || mount_->surface() != surface) {
        // A new surface gets a new mount; the old one lets go of its surface without deleting it.
        letPictureGo();
        delete mount_;
        mount_ = new SurfaceMount(surface, this);
        mount_->lower();
        if (leavingPicture_) {
            leavingPicture_->lower(); // the new picture comes in over the old one
        }
        mount_->show();
        entering = true;
    }
    generation_ = generation;
    layers_ = StageLayers::of(
        {areas_.inventory, areas_.stage, areas_.picture, areas_.windows, areas_.tools, areas_.agents},
        mount_ != nullptr, isDropTarget_);

    if (mount_ != nullptr) {
        std::optional<shell::DeviceTarget> target = areas_.inventory.selectedTarget();
        DeviceFrameProfile profile = target
                                         ? frameProfile(shell::isAndroid(target->kind), target->formFactor())
                                         : DeviceFrameProfile::unknown;
        std::optional<double> radius =
            target ? frameRadiusFraction(profile, target->simulatorDeviceType.value_or(std::string()))
                   : std::nullopt;
        mount_->refresh(areas_.picture.showsDeviceFrame(), profile, radius, layers_.touchMarks,
                        ReducedMotion::isOn());
        if (entering) {
            // It comes in at the phase's dim; only the entrance moves.
            dimMotion_->jump(layers_.pictureOpacity);
            pictureMotion_->jump(0);
            startMotion(*pictureMotion_, 1);
        } else {
            startMotion(*dimMotion_, layers_.pictureOpacity);
        }
        applyPictureLook();
        mount_->setAttribute(Qt::WA_TransparentForMouseEvents, !layers_.pictureTakesInput);
    }

    if (inspectorOverlay_ != nullptr) {
        inspectorOverlay_->setVisible(layers_.inspectorOverlay);
    }
    if (layers_.dropCard) {
        drop_->show(isDropTarget_ ? std::nullopt : areas_.stage.installingFile());
    }
    dropMotion_->setShown(layers_.dropCard);
    inputBoxMotion_->setShown(layers_.inputBox);
    std::set<std::string> poppedOut = areas_.windows.poppedOut().ids;
    statusMotion_->setSpring(StageLayers::statusSpring(poppedOut != poppedOutIDs_));
    poppedOutIDs_ = std::move(poppedOut);
    statusMotion_->setShown(layers_.status != StageLayers::Status::none);
    if (layers_.status != StageLayers::Status::none) {
        cardStatus_ = layers_.status;
        status_->show(stageCardOf(areas_.inventory, areas_.stage, areas_.tools, layers_.status),
                      [this](StageCard::Button button) { press(button); });
        bool unsupported = layers_.status == StageLayers::Status::unsupported;
        status_->setFill(true, unsupported ? 22 : 44);
    }
    remakePrompt();
    place();
}

bool PhoneStage::moves() const {
    return MotionValue::playsIn(this);
}

void PhoneStage::startMotion(MotionValue& value, double target) {
    if (!moves()) {
        value.jump(target);
        return;
    }
    if (motionClock) {
        value.setClock(motionClock);
    }
    value.setTarget(target);
}

void PhoneStage::applyPictureLook() {
    if (mount_ == nullptr) {
        return;
    }
    pictureLook_ =
        StageLayers::pictureLook(pictureMotion_->value(), dimMotion_->value(), ReducedMotion::isOn());
    // The entrance and the dim are the mount's one opacity.
    setOpacity(mount_, pictureLook_.opacity);
    mount_->setGeometry(scaledAboutCentre(rect(), pictureLook_.scale));
}

QWidget* PhoneStage::leavingPicture() const {
    return leavingPicture_.data();
}

MotionValue* PhoneStage::leavingMotion() const {
    return leavingPicture_ ? &leavingPicture_->motion() : nullptr;
}

void PhoneStage::letPictureGo() {
    if (mount_ == nullptr || !mount_->holdsSurface() || !mount_->isVisible() || !moves()) {
        return;
    }
    delete leavingPicture_; // one picture leaves at a time
    // Grabbed whole: the leaving picture starts from the opacity the picture had (its dim, or an
    // entrance not yet done) on its own.
    auto* effect = mount_->graphicsEffect();
    if (effect != nullptr) {
        effect->setEnabled(false);
    }
    QPixmap picture = mount_->grab();
    if (effect != nullptr) {
        effect->setEnabled(true);
    }
    double shown = pictureLook_.opacity;
    leavingPicture_ = new FadingPicture(
        std::move(picture), mount_->geometry(), StageLayers::pictureSpring,
        [shown](double in) { return StageLayers::pictureLook(in, shown, ReducedMotion::isOn()); },
        motionClock, this);
    leavingPicture_->stackUnder(mount_);
    leavingPicture_->show();
}

void PhoneStage::setInspectorOverlay(QWidget* overlay) {
    delete inspectorOverlay_;
    inspectorOverlay_ = overlay;
    if (overlay != nullptr) {
        overlay->setParent(this);
    }
    refresh();
}

// How far the grant prompt travels as it comes in from the top edge.
constexpr double promptSlide = 40;

void PhoneStage::remakePrompt() {
    if (layers_.prompt == shownPrompt_) {
        return;
    }
    // The answered prompt leaves towards the top edge where it stood, and goes at rest.
    if (prompt_ != nullptr) {
        QWidget* leaving = prompt_;
        WidgetMotion* motion = promptMotion_;
        QRect stood = leaving->geometry();
        motion->onLook = [leaving, motion, stood](const StageMotion::Look& look) {
            if (!motion->isMoving()) {
                leaving->deleteLater();
                return;
            }
            leaving->setGeometry(stood.translated(0, static_cast<int>(std::lround(look.offset))));
        };
        motion->setShown(false);
        if (!motion->isMoving()) {
            delete leaving; // at once (not on screen, or every motion jumps)
        }
    }
    prompt_ = nullptr;
    promptMotion_ = nullptr;
    shownPrompt_ = layers_.prompt;
    if (layers_.prompt) {
        shell::GrantRequest request = *layers_.prompt;
        prompt_ = new phonestage_detail::GrantPromptView(
            request, areas_.inventory.deviceName(request.device),
            [this, request](bool allowed) { areas_.agents.answer(request, allowed); }, this);
        prompt_->hide();
        promptMotion_ =
            new WidgetMotion(prompt_, StageMotion::gentle, StageMotion::fromTop(promptSlide), prompt_);
        if (motionClock) {
            promptMotion_->value().setClock(motionClock);
        }
        promptMotion_->onLook = [this](const StageMotion::Look&) { place(); };
        promptMotion_->setShown(true);
    }
}

void PhoneStage::place() {
    QRect area = rect();
    if (mount_ != nullptr) {
        // A picture growing in is laid out at its scale about the stage's centre.
        mount_->setGeometry(scaledAboutCentre(area, pictureLook_.scale));
    }
    flash_->setGeometry(area);
    flash_->raise();
    if (inspectorOverlay_ != nullptr) {
        // The overlay covers the picture's host, so the picture's rectangle inside it is the stage's.
        inspectorOverlay_->setGeometry(area);
        inspectorOverlay_->raise();
    }
    if (status_->isVisible()) {
        QRect inset = area.adjusted(24, 24, -24, -24);
        QRect card = inset;
        if (cardStatus_ == StageLayers::Status::unsupported) {
            int width = std::min(inset.width(), static_cast<int>(StageLayers::unsupportedCardWidth));
            int height = std::min(inset.height(), status_->sizeHint().height());
            card = QRect(0, 0, width, height).translated(area.center() - QPoint(width / 2, height / 2));
        }
        // A card growing in is laid out at its scale about its centre.
        status_->setGeometry(scaledAboutCentre(card, statusMotion_->look().scale));
        status_->raise();
    }
    if (drop_->isVisible()) {
        QSize size = drop_->sizeHint().boundedTo(QSize(220, area.height()));
        QRect card(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
        drop_->setGeometry(scaledAboutCentre(card, dropMotion_->look().scale));
        drop_->raise();
    }
    if (inputBox_->isVisible()) {
        int width = std::max(area.width() - 40, 0);
        int slide = static_cast<int>(std::lround(inputBoxMotion_->look().offset));
        inputBox_->setGeometry(20, 20 + slide, width,
                               inputBox_->heightForWidth(width) > 0 ? inputBox_->heightForWidth(width)
                                                                    : inputBox_->sizeHint().height());
        inputBox_->raise();
    }
    if (prompt_ != nullptr) {
        int width = std::max(area.width() - 32, 0);
        int height = prompt_->heightForWidth(width) > 0 ? prompt_->heightForWidth(width)
                                                        : prompt_->sizeHint().height();
        int slide = static_cast<int>(std::lround(promptMotion_->look().offset));
        prompt_->setGeometry(16, 16 + slide, width, height);
        prompt_->raise();
    }
}

void PhoneStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void PhoneStage::dragEnterEvent(QDragEnterEvent* event) {
    if (!phonestage_detail::carriesFiles(event->mimeData())) {
        return;
    }
    // Any file drag is taken, so the model can refuse it with its notice; the card offers only
    // where installing can happen.
    event->acceptProposedAction();
    isDropTarget_ = StageLayers::acceptsDrop(areas_.stage, areas_.tools);
    refresh();
}

void PhoneStage::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    isDropTarget_ = false;
    refresh();
}

void PhoneStage::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            files.push_back(url.toLocalFile().toStdString());
        }
    }
    isDropTarget_ = false;
    bool accepted = !files.empty() && areas_.commands.install(files);
    if (accepted) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
    refresh();
}

} // namespace obrisk
