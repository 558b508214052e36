#include "App/Shell/Views/DeviceWindowView.h"

#include "App/Kit/EndElidedLabel.h"
#include "App/Kit/Look/DeviceFrameSkin.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/Views/StageFooter.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Shell/Views/WindowDragHandle.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/Stage/DeviceWindowGeometry.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace devicewindowview_detail {

// The capsule of the hardware and screenshot buttons, on glass.
class ActionsCapsule : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* divider = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        ShellStyle::paintGlass(painter, box, box.height() / 2);
        if (divider != nullptr) {
            QRectF line = QRectF(divider->geometry());
            painter.fillRect(QRectF(line.center().x() - 0.5, line.top(), 1, line.height()),
                             ShellStyle::withAlpha(ShellStyle::primary(), 0.15));
        }
    }
};

QWidget* fixedRow(QWidget* parent, double height) {
    auto* row = new QWidget(parent);
    row->setFixedHeight(static_cast<int>(height));
    return row;
}

} // namespace devicewindowview_detail

DeviceWindowView::DeviceWindowView(Areas areas, std::string id, QWidget* surface, QWidget* parent)
    : QWidget(parent), areas_(areas), id_(std::move(id)) {
    using namespace devicewindowview_detail;
    namespace Geometry = DeviceWindowGeometry;
    setObjectName(QStringLiteral("DeviceWindowView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: room for the window buttons, the name, the link, the pair line, Bring Back.
    QWidget* header = fixedRow(this, Geometry::headerHeight);
    header->setObjectName(QStringLiteral("DeviceWindowHeader"));
    new WindowDragHandle(header);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 8, 0);
    headerRow->setSpacing(6);
    // An empty box 64 wide, room for the window's close, minimise and zoom buttons; the row's
    // spacing follows it like any other item.
    auto* windowButtonsRoom = new QWidget(header);
    windowButtonsRoom->setFixedSize(64, 1);
    windowButtonsRoom->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(windowButtonsRoom);
    // The name keeps its width before the pair line does, and is cut at its end.
    name_ = new EndElidedLabel(header);
    name_->setMinimumWidth(40);
    name_->setFont(ShellStyle::font(13, QFont::DemiBold));
    link_ = new QLabel(header);
    pair_ = new QWidget(header);
    pairRow_ = new QHBoxLayout(pair_);
    pairRow_->setContentsMargins(0, 0, 0, 0);
    QPalette secondary = pair_->palette();
    secondary.setColor(QPalette::WindowText, ShellStyle::secondary());
    pair_->setPalette(secondary);
    pair_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pair_->hide();
    headerRow->addWidget(name_);
    headerRow->addWidget(link_);
    headerRow->addWidget(pair_, 1);
    headerRow->addStretch();
    headerRow->addSpacing(8);
    bringBack_ = new ToolButton(
        ToolButtonState{.title = "Bring Back to Main Window", .symbol = "arrow.down.right.and.arrow.up.left"},
        [this] { areas_.windows.bringBack(id_); }, header);
    bringBack_->setObjectName(QStringLiteral("BringBack"));
    headerRow->addWidget(bringBack_);
    column->addWidget(header);

    // The picture, inset on both sides, with the card over it.
    auto* pictureRow = new QWidget(this);
    auto* pictureLayout = new QHBoxLayout(pictureRow);
    pictureLayout->setContentsMargins(static_cast<int>(Geometry::sideInset), 0,
                                      static_cast<int>(Geometry::sideInset), 0);
    picture_ = new QWidget(pictureRow);
    picture_->setObjectName(QStringLiteral("PictureArea"));
    picture_->installEventFilter(this);
    pictureLayout->addWidget(picture_);
    mount_ = new SurfaceMount(surface, picture_);
    inputBox_ = new InputTakenOverBox([this] { areas_.stage.takeBackSimulatorInput(id_); },
                                      [this] { areas_.stage.recheckSimulatorInput(id_); }, picture_);
    card_ = new StatusCardView(picture_);
    card_->setFill(true, 22);
    inputBox_->hide();
    card_->hide();
    inputBoxMotion_ = new WidgetMotion(inputBox_, StageMotion::quick, StageMotion::fromTop(40), this);
    cardMotion_ = new WidgetMotion(card_, StageMotion::quick, StageMotion::scaled(0.97), this);
    dimMotion_ = new MotionValue(StageMotion::quick, 1, this);
    dimMotion_->onChange = [this](double opacity) { setOpacity(mount_, opacity); };
    for (WidgetMotion* layer : {inputBoxMotion_, cardMotion_}) {
        layer->onLook = [this](const StageMotion::Look&) { placeCard(); };
    }
    column->addWidget(pictureRow, 1);

    // The actions capsule, centred in its row.
    QWidget* actionsRow = fixedRow(this, Geometry::actionsHeight);
    auto* actionsLayout = new QHBoxLayout(actionsRow);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    auto* capsule = new ActionsCapsule(actionsRow);
    actions_ = capsule;
    actionsRow_ = new QHBoxLayout(actions_);
    actionsRow_->setContentsMargins(8, 4, 8, 4);
    actionsRow_->setSpacing(2);
    actionsLayout->addWidget(actions_, 0, Qt::AlignCenter);
    column->addWidget(actionsRow);
    // The agent strip keeps its room even while empty.
    QWidget* strip = fixedRow(this, Geometry::agentStripHeight);
    strip->setObjectName(QStringLiteral("AgentStrip"));
    agentRow_ = new QHBoxLayout(strip);
    agentRow_->setContentsMargins(static_cast<int>(Geometry::sideInset), 0,
                                  static_cast<int>(Geometry::sideInset), 0);
    column->addWidget(strip);
    column->addSpacing(static_cast<int>(Geometry::agentStripGap));

    capsule->divider = new QWidget(actions_);
    capsule->divider->setFixedSize(5, 16);
    actionsRow_->addWidget(capsule->divider);
    screenshot_ = new ToolButton(actions_);
    screenshot_->onClick = [this] { areas_.commands.saveScreenshot(id_); };
    actionsRow_->addWidget(screenshot_);

    subscription_ = areas_.inventory.observe([this] { refresh(); });
    refresh();
}

FadingPicture* DeviceWindowView::agentStatusComing() const {
    return agentStatusComing_;
}

void DeviceWindowView::refresh() {
    state_ = DeviceWindowState::of(
        {areas_.inventory, areas_.stage, areas_.windows, areas_.live, areas_.pair, areas_.agents}, id_);
    name_->setText(QString::fromStdString(state_.name));
    name_->setToolTip(name_->text());
    link_->setVisible(state_.link.has_value());
    if (state_.link) {
        link_->setPixmap(Symbols::pixmap(QString::fromStdString(state_.link->symbol), 13,
                                         ShellStyle::secondary(), devicePixelRatioF()));
        link_->setToolTip(QString::fromStdString(state_.link->tooltip));
        link_->setAccessibleName(QString::fromStdString(state_.link->label));
    }
    if (state_.pairLine) {
        // A new reading changes only the running text; anything else makes the line anew.
        shell::PairState pair = areas_.pair.state();
        shell::PairState sameText = pair;
        sameText.progress = shownPair_ ? shownPair_->progress : std::string();
        if (shownPair_ && sameText == *shownPair_) {
            if (pair.progress != shownPair_->progress) {
                showPairLineText(*pair_, pair);
            }
        } else {
            fillPairLine(*pair_, *pairRow_, pair, {});
        }
        shownPair_ = pair;
    } else {
        shownPair_.reset();
    }
    pair_->setVisible(state_.pairLine);
    if (shownAgent_ != state_.agent) {
        // The pill and the recent call grow from 0.9 as they fade in and shrink as they fade out;
        // the release labels only fade; under reduced motion everything only fades.
        const StageMotion::Transition leaves =
            StageFooterItems::motionOf(shownAgent_ ? shownAgent_->kind : AgentStatusItem::Kind::none)
                .transition;
        const StageMotion::Transition comes = StageFooterItems::motionOf(state_.agent.kind).transition;
        shownAgent_ = state_.agent;
        QWidget* strip = agentRow_->parentWidget();
        const bool moves = MotionValue::playsIn(this);
        if (agentStatus_ != nullptr) {
            // What leaves is drawn from a picture: its own stop button may be what changed the
            // model, so the widget itself goes once its click is done.
            if (agentStatusComing_ != nullptr && agentStatusComing_->motion().isMoving()) {
                // Still coming in: its picture turns back from where it is.
                agentStatusComing_->motion().setTarget(1);
            } else if (moves && agentStatus_->isVisible()) {
                const bool reduced = ReducedMotion::isOn();
                auto* gone = new FadingPicture(
                    agentStatus_->grab(), agentStatus_->geometry(), StageMotion::quick,
                    [reduced, leaves](double in) { return StageMotion::look(leaves, in, reduced); },
                    motionClock, strip);
                gone->show();
            }
            agentRow_->removeWidget(agentStatus_);
            agentStatus_->hide();
            agentStatus_->deleteLater();
        }
        agentStatus_ = makeAgentStatus(areas_.agents, state_.agent, strip);
        agentStatusComing_ = nullptr;
        if (agentStatus_ != nullptr) {
            agentRow_->addWidget(agentStatus_, 0, Qt::AlignCenter);
            // What comes fades in on the quick spring, a pill growing about its centre. A picture
            // of it grows over the place the row gives it, so its text is drawn smaller rather than
            // cut; the status itself stands there unseen, taking clicks, and shows as the picture
            // comes to rest.
            if (moves) {
                QWidget* coming = agentStatus_;
                coming->show();
                agentRow_->activate();
                const bool reduced = ReducedMotion::isOn();
                auto* growing = new FadingPicture(
                    coming->grab(), coming->geometry(), StageMotion::quick,
                    [reduced, comes](double out) { return StageMotion::look(comes, 1 - out, reduced); },
                    motionClock, strip);
                setOpacity(coming, 0);
                MotionValue& grows = growing->motion();
                grows.onChange = [ends = std::move(grows.onChange), shown = QPointer<QWidget>(coming),
                                  &grows](double out) {
                    if (!grows.isMoving() && shown) {
                        setOpacity(shown, 1);
                    }
                    ends(out);
                };
                growing->show();
                agentStatusComing_ = growing;
            }
        }
    }

    std::optional<shell::DeviceTarget> target = areas_.inventory.target(id_);
    DeviceFrameProfile profile = target ? frameProfile(shell::isAndroid(target->kind), target->formFactor())
                                        : DeviceFrameProfile::unknown;
    std::optional<double> radius =
        target ? frameRadiusFraction(profile, target->simulatorDeviceType.value_or(std::string()))
               : std::nullopt;
    mount_->refresh(areas_.picture.showsDeviceFrame(), profile, radius,
                    areas_.picture.showsTouches() && state_.live, ReducedMotion::isOn());
    // The picture dims and brightens with the live phase on the quick spring, like the card over it.
    if (MotionValue::playsIn(this)) {
        dimMotion_->setTarget(state_.pictureOpacity);
    } else {
        dimMotion_->jump(state_.pictureOpacity);
    }
    mount_->setAttribute(Qt::WA_TransparentForMouseEvents, !state_.live);

    inputBoxMotion_->setShown(state_.card == DeviceWindowState::Card::inputTakenOver);
    bool card =
        state_.card == DeviceWindowState::Card::reconnecting || state_.card == DeviceWindowState::Card::ended;
    if (card) {
        card_->show(state_.cardContent, [this](StageCard::Button button) { press(button); });
    }
    cardMotion_->setShown(card);
    remakeHardware();
    for (std::size_t index = 0; index < hardware_.size(); ++index) {
        hardware_[index]->setState(state_.hardware[index].state);
    }
    screenshot_->setState(state_.screenshot);
    placeCard();
    update();
}

void DeviceWindowView::remakeHardware() {
    std::vector<shell::HardwareButton> wanted;
    for (const DeviceWindowState::Hardware& each : state_.hardware) {
        wanted.push_back(each.button);
    }
    if (wanted == hardwareShown_ && hardware_.size() == wanted.size()) {
        return;
    }
    // The groups follow the device's form factor, which can change under an open window (a target
    // that appears late, a watch): each button must press what its title says.
    for (ToolButton* button : hardware_) {
        actionsRow_->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    hardware_.clear();
    int index = 0;
    for (shell::HardwareButton button : wanted) {
        auto* made = new ToolButton(actions_);
        made->onClick = [this, button] { areas_.commands.press(button, id_); };
        actionsRow_->insertWidget(index++, made);
        hardware_.push_back(made);
    }
    hardwareShown_ = std::move(wanted);
}

void DeviceWindowView::press(StageCard::Button button) {
    if (button == StageCard::Button::stop) {
        areas_.stage.stopReconnectingByPerson(id_);
    } else if (button == StageCard::Button::tryAgainInMainWindow) {
        areas_.windows.bringBack(id_);
    }
}

ToolButton* DeviceWindowView::hardwareButton(std::size_t index) const {
    return index < hardware_.size() ? hardware_[index] : nullptr;
}

void DeviceWindowView::placeCard() {
    QRect area = picture_->rect();
    mount_->setGeometry(area);
    if (inputBox_->isVisible()) {
        int width = std::max(area.width() - 24, 0);
        int height = inputBox_->hasHeightForWidth() ? inputBox_->heightForWidth(width)
                                                    : inputBox_->sizeHint().height();
        int slide = static_cast<int>(std::lround(inputBoxMotion_->look().offset));
        inputBox_->setGeometry(12, 12 + slide, width, height);
        inputBox_->raise();
    }
    if (card_->isVisible()) {
        int width = std::min(area.width(), static_cast<int>(DeviceWindowState::cardWidest));
        // Wrapped text may need more height at this width than at the card's own.
        int height =
            std::min(area.height(), std::max(card_->sizeHint().height(), card_->heightForWidth(width)));
        QRect whole(area.center() - QPoint(width / 2, height / 2), QSize(width, height));
        card_->setGeometry(scaledAboutCentre(whole, cardMotion_->look().scale));
        card_->raise();
    }
}

bool DeviceWindowView::eventFilter(QObject* watched, QEvent* event) {
    // The picture area is sized by the rows around it; its layers follow it.
    if (watched == picture_ && event->type() == QEvent::Resize) {
        placeCard();
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ShellStyle::windowBackground());
}

} // namespace obrisk
