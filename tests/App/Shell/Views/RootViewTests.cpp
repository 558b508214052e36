#include "App/Shell/Views/RootView.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/CaptureTool.h"
#include "App/Panes/Views/PaneRailView.h"
#include "App/Panes/Views/PaneStackView.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "App/Shell/Views/FloatingToolbar.h"
#include "App/Shell/Views/FullGroupPane.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/LivePanelView.h"
#include "App/Shell/Views/MainMenuBar.h"
#include "App/Shell/Views/OpenURLField.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/ShutterFlash.h"
#include "App/Shell/Views/StageFooter.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/WelcomeView.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::ConnectionPhase;
using shell::DeviceKind;
using shell::DeviceTarget;
using test::FakeShellModel;
using test::qtApplication;
using test::settle;

// A device picture: a dark screen with a light band, in the picture's own shape.
class FakeSurface : public QWidget {
public:
    explicit FakeSurface(QSize picture) : picture_(picture) { }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QSizeF fitted = QSizeF(picture_).scaled(QSizeF(size()) - QSizeF(14, 14), Qt::KeepAspectRatio);
        QRectF screen(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 20, 24));
        painter.drawRoundedRect(screen.adjusted(-7, -7, 7, 7), 44, 44);
        QLinearGradient sky(screen.topLeft(), screen.bottomLeft());
        sky.setColorAt(0, QColor(60, 110, 200));
        sky.setColorAt(1, QColor(150, 90, 190));
        painter.setBrush(sky);
        painter.drawRoundedRect(screen, 38, 38);
    }

private:
    QSize picture_;
};

struct RootFixture {
    RootFixture() {
        target = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 15 Pro", "",
                                    DeviceAvailability::ready());
        model.rows = {target};
        model.selected = target.id;
        model.picture = ShellSize{1179, 2556};
        root = std::make_unique<RootView>(
            model, [this] { return surfaceShown ? static_cast<QWidget*>(&surface) : nullptr; },
            [this](const std::string& id) { shownWindows.push_back(id); });
        // As in the stage window: transparent around what the views draw.
        root->setAttribute(Qt::WA_TranslucentBackground);
        root->resize(1000, 900);
        root->show();
        settle();
    }
    // The pointer leaves the stage.
    void leave() {
        QEvent left(QEvent::Leave);
        QApplication::sendEvent(root.get(), &left);
    }
    void goLive() {
        model.live = {target.id};
        model.shownPhase = ConnectionPhase::live();
        surfaceShown = true;
        ++model.generation;
        model.changed();
        settle();
    }

    QApplication& app = qtApplication();
    FakeShellModel model;
    DeviceTarget target;
    FakeSurface surface{QSize(1179, 2556)};
    bool surfaceShown = false;
    std::vector<std::string> shownWindows;
    std::unique_ptr<RootView> root;
};

TEST(RootView, ChromeHidesOverALiveDeviceLeftAloneAndTheFramePublishes) {
    RootFixture f;
    EXPECT_TRUE(f.root->chromeVisible()) << "not live";
    EXPECT_TRUE(f.root->toolbarBand()->isVisible());
    EXPECT_FALSE(f.root->actionBarBand()->isVisible());

    f.goLive();
    f.leave();
    EXPECT_FALSE(f.root->chromeVisible());
    EXPECT_FALSE(f.root->actionBarBand()->isVisible());
    // Recording keeps the chrome up, and the action bar with it.
    f.model.recordings[f.target.id] = std::chrono::system_clock::now();
    f.model.changed();
    EXPECT_TRUE(f.root->chromeVisible());
    EXPECT_TRUE(f.root->actionBarBand()->isVisible());
    // A popped-out device never shows its action bar on the stage.
    f.model.popped.ids = {f.target.id};
    f.model.changed();
    EXPECT_FALSE(f.root->actionBarBand()->isVisible());
    EXPECT_EQ(f.root->stage()->layers().status, StageLayers::Status::poppedOut);

    // The picture's frame: the stage area is 388 x 752 from (306, 56); the picture fits at
    // 341 x 738 (height-bound) centred, grown by the bezel.
    std::optional<ShellRect> frame = f.model.panes().phoneFrame.get();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->height, 752);
    EXPECT_NEAR(frame->x + frame->width / 2, 306 + 388 / 2.0, 0.5);
}

TEST(RootView, TheWelcomeCardShowsWhileChoosingAndTheWindowRefits) {
    RootFixture f;
    std::vector<bool> follows;
    f.root->setFollow([&](bool animated) { follows.push_back(animated); });
    f.model.choosing = true;
    f.model.changed();
    settle();
    EXPECT_TRUE(f.root->welcome()->isVisible());
    EXPECT_FALSE(f.root->stage()->isVisible());
    EXPECT_EQ(follows, std::vector<bool>{true});
    f.root->setMode(WindowMode::full);
    EXPECT_FALSE(f.root->welcome()->isVisible()) << "full-window mode has no welcome card";
    f.model.panes().setWidth(390, PaneSide::right);
    f.model.panes().open(ToolPanel::agents);
    EXPECT_EQ(follows, (std::vector<bool>{true, false})) << "a wider column refits without animation";
}

// The pane rail floats over the compact stage only: the welcome card's window is the card's own
// size, so a rail there would hang off the card's edge, and the full window has its tool column.
TEST(RootView, ThePaneRailLeavesWithTheStageForTheWelcomeCardOrTheFullWindow) {
    RootFixture f;
    auto* panes = new PaneStackView(f.model.panes(), f.root.get(), nullptr, nullptr);
    f.root->setPanesShown([panes](bool shown) { panes->setShown(shown); });
    settle();
    ASSERT_TRUE(panes->rail()->isVisible()) << "above the right column beside the stage";

    f.model.choosing = true;
    f.model.changed();
    f.root->resize(464, 624); // as the follower fits the window to the card
    settle();
    ASSERT_TRUE(f.root->welcome()->isVisible());
    EXPECT_FALSE(panes->rail()->isVisible()) << "no rail over the welcome card";
    test::screenshot(*f.root, QStringLiteral("welcome-card-compact"));

    f.model.choosing = false;
    f.model.changed();
    f.root->resize(1000, 900);
    settle();
    EXPECT_TRUE(panes->rail()->isVisible()) << "back with the stage";
    f.root->setMode(WindowMode::full);
    settle();
    EXPECT_FALSE(panes->rail()->isVisible());
}

TEST(PhoneStage, ConnectAnywayReleasesTheClaimAndConnects) {
    RootFixture f;
    f.model.shownPhase = ConnectionPhase::failed("Device in use\nAnother app had it open.");
    f.model.stale = shell::StaleClaim{"sim:1", 4242, "obrisk-devices", f.target};
    f.model.changed();
    settle();
    StatusCardView* card = f.root->stage()->statusCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->title()->text(), QStringLiteral("Device in use"));
    EXPECT_TRUE(card->note()->text().startsWith(QStringLiteral("obrisk-devices quit while")));
    QPushButton* connect = card->button(StageCard::Button::connectAnyway);
    ASSERT_NE(connect, nullptr);
    test::screenshot(*f.root, QStringLiteral("stage-connect-anyway"));
    connect->click();
    settle();
    EXPECT_TRUE(f.model.logged("releaseStaleClaim sim:1 4242"));
    EXPECT_TRUE(f.model.logged("select sim:1"));
}

TEST(PhoneStage, ADropIsHandedToTheModelWhichMayRefuseIt) {
    RootFixture f;
    f.goLive();
    f.model.panes().showsDeveloperTools.set(false);
    f.model.dropResult = false;
    PhoneStage* stage = f.root->stage();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/Demo.apk"))});
    QPointF centre = QRectF(stage->rect()).center();
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stage, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_FALSE(stage->dropCard()->isVisible()) << "no offer without developer tools";
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stage, &drop);
    EXPECT_FALSE(drop.isAccepted()) << "the model refused";
    ASSERT_EQ(f.model.drops.size(), 1u);
    EXPECT_EQ(f.model.drops[0], std::vector<std::string>{"/tmp/Demo.apk"});

    // With developer tools the card offers the drop, and goes when they are turned off.
    f.model.panes().showsDeveloperTools.set(true);
    QDragEnterEvent again(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stage, &again);
    EXPECT_TRUE(stage->dropCard()->isVisible());
    f.model.panes().showsDeveloperTools.set(false);
    EXPECT_FALSE(stage->dropCard()->isVisible());
}

TEST(StageFooter, ShowsTheMostUrgentItemAndAsksForTheNoticeToClear) {
    RootFixture f;
    StageFooter* footer = f.root->footer();
    EXPECT_EQ(footer->rightItem(), nullptr);
    f.model.noticeText = "Screenshot saved to Pictures";
    f.model.changed();
    ASSERT_NE(footer->rightItem(), nullptr);
    EXPECT_EQ(footer->rightItem()->objectName(), QStringLiteral("Notice"));
    EXPECT_TRUE(f.model.logged("clearNoticeSoon"));
    f.model.urlEntry = true;
    f.model.changed();
    EXPECT_NE(dynamic_cast<OpenURLField*>(footer->rightItem()), nullptr);

    f.model.urlEntry = false;
    f.model.noticeText.reset();
    f.model.crashPending = true;
    f.model.leases[f.target.id] = shell::LeaseState::retained;
    f.model.changed();
    ASSERT_NE(footer->leftItem(), nullptr);
    EXPECT_TRUE(
        footer->leftItem()->findChild<QLabel*>()->text().contains(QStringLiteral("Release unconfirmed on")));
    // The welcome card's notice: a warning sign, Save Report… and a close glyph.
    QWidget* notice = footer->rightItem();
    EXPECT_EQ(notice->objectName(), QStringLiteral("CrashNotice"));
    EXPECT_NE(notice->findChild<QLabel*>(QStringLiteral("WarningSign")), nullptr);
    auto* dismiss = notice->findChild<PaneButton*>(QStringLiteral("Dismiss"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->text(), QString()) << "a glyph, not a word";
    EXPECT_EQ(dismiss->symbol(), QStringLiteral("xmark"));
    notice->findChild<PaneButton*>(QStringLiteral("SaveReport"))->click();
    EXPECT_TRUE(f.model.logged("openFeedback"));
    dismiss->click();
    EXPECT_TRUE(f.model.logged("dismissCrashNotice"));
}

TEST(FloatingToolbar, ItsButtonsDriveTheModelAndThePillOpensTheLivePanel) {
    using Item = ToolbarItems::Item;
    RootFixture f;
    FloatingToolbar* bar = f.root->toolbar();
    EXPECT_FALSE(bar->button(Item::disconnect)->isVisible()) << "not live";
    EXPECT_EQ(bar->name()->text(), QStringLiteral("iPhone 15 Pro"));
    f.goLive();
    QEnterEvent enter(QPointF(500, 450), QPointF(500, 450), QPointF(500, 450));
    QApplication::sendEvent(f.root.get(), &enter);
    ASSERT_TRUE(bar->isVisible());
    bar->button(Item::disconnect)->click();
    EXPECT_TRUE(f.model.logged("disconnectSelected"));
    bool listShown = f.model.devicesShown;
    bar->button(Item::devices)->click();
    EXPECT_NE(f.model.devicesShown, listShown);
    bar->button(Item::inspect)->click();
    EXPECT_TRUE(f.model.inspecting);
    EXPECT_EQ(bar->button(Item::inspect)->state().title, "Stop inspecting");

    // The pill is a button in developer mode: it opens the live panel, which closes when the
    // device is no longer live.
    f.model.liveStarts[f.target.id] = std::chrono::system_clock::now() - std::chrono::seconds(65);
    f.model.diagnosticsText = "Device: simulator\nLink: local";
    QTest::mouseClick(bar->status(), Qt::LeftButton);
    EXPECT_TRUE(f.model.liveShown);
    settle();
    LivePanelView* panel = bar->livePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->stateLabel()->text(), QStringLiteral("Live"));
    EXPECT_EQ(panel->nameLabel()->text(), QStringLiteral("iPhone 15 Pro"));
    EXPECT_TRUE(panel->timerLabel()->text().startsWith(QStringLiteral("1:0"))) << "counted from the session";
    EXPECT_GE(panel->geometry().top(), bar->status()->mapToGlobal(QPoint(0, bar->status()->height())).y())
        << "under the pill";
    test::screenshot(*panel, QStringLiteral("live-panel"));
    QApplication::clipboard()->setText(QStringLiteral("something else"));
    panel->copyDiagnostics()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Device: simulator\nLink: local"));
    panel->deviceInfo()->click();
    EXPECT_TRUE(f.model.infoShown);
    EXPECT_FALSE(f.model.liveShown) << "the panel gives way to the dialog";
    EXPECT_FALSE(panel->isVisible());

    // Closed from outside (a click elsewhere), the flag follows; the pill opens it again.
    QTest::mouseClick(bar->status(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(panel->isVisible());
    panel->hide();
    EXPECT_FALSE(f.model.liveShown);
    QTest::mouseClick(bar->status(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(panel->isVisible());

    // To a screen reader the pill is a button whose press closes and opens the panel as a click does;
    // off a live device it is the status as text, with nothing to press.
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(bar->status());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->role(), QAccessible::Button);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Live status"));
    ASSERT_NE(pill->actionInterface(), nullptr);
    pill->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_FALSE(f.model.liveShown);
    EXPECT_FALSE(panel->isVisible());
    pill->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_TRUE(panel->isVisible());

    f.model.shownPhase = ConnectionPhase::lost("gone");
    f.model.changed();
    EXPECT_FALSE(f.model.liveShown);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(pill->role(), QAccessible::StaticText);
    EXPECT_TRUE(pill->actionInterface()->actionNames().isEmpty());
}

TEST(FloatingToolbar, TheStudioButtonRecordsAndStopsAClip) {
    using Item = ToolbarItems::Item;
    RootFixture f;
    f.goLive();
    FloatingToolbar* bar = f.root->toolbar();
    QEnterEvent enter(QPointF(500, 450), QPointF(500, 450), QPointF(500, 450));
    QApplication::sendEvent(f.root.get(), &enter);
    ASSERT_TRUE(bar->button(Item::studio)->isVisible());
    EXPECT_EQ(bar->button(Item::studio)->toolTip(), QStringLiteral("Record Studio clip"));
    bar->button(Item::studio)->click();
    EXPECT_TRUE(f.model.logged("studio"));
    f.model.studioRecording = true;
    f.model.changed();
    settle();
    EXPECT_EQ(bar->button(Item::studio)->state().title, "Stop Studio clip");
    EXPECT_TRUE(bar->button(Item::studio)->pulsing()) << "a recording clip's button pulses";
    EXPECT_DOUBLE_EQ(ToolButton::pulseOpacity(0), 1);
    EXPECT_DOUBLE_EQ(ToolButton::pulseOpacity(0.5), 0.35);
    test::screenshot(*bar, QStringLiteral("toolbar-studio-recording"));
    f.model.studioRecording = false;
    f.model.changed();
    settle();
    EXPECT_FALSE(bar->button(Item::studio)->pulsing());
}

TEST(DeviceActionBar, HardwareButtonsPressAndRecordTurnsIntoTheStopPill) {
    RootFixture f;
    f.goLive();
    DeviceActionBar* bar = f.root->actionBar();
    ToolButton* home = bar->hardwareButton(0);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->toolTip(), QStringLiteral("Home (Ctrl+Shift+H)"));
    home->click();
    EXPECT_TRUE(f.model.logged("press " + std::to_string(static_cast<int>(shell::HardwareButton::home))));
    EXPECT_EQ(bar->hardwareButton(3)->state().title, "Volume Up") << "home, lock | volume down, up";

    EXPECT_FALSE(bar->stopPill()->isVisible());
    bar->record()->click();
    EXPECT_TRUE(f.model.logged("toggleRecording"));
    settle();
    EXPECT_FALSE(bar->record()->isVisible());
    EXPECT_TRUE(bar->stopPill()->isVisible());
    EXPECT_EQ(bar->stopPill()->elapsedText(), QStringLiteral("0:00"));
    EXPECT_EQ(bar->stopPill()->accessibleDescription(), QStringLiteral("0:00")) << "a screen reader's time";
    {
        // Under the pointer the pill keeps its 16 % red and takes the shared hover fill over it.
        RecordStopPill* pill = bar->stopPill();
        const QPoint spot(pill->width() - 5, pill->height() / 2);
        const QColor resting = pill->grab().toImage().pixelColor(spot);
        QEnterEvent enter(QPointF(spot), QPointF(spot), pill->mapToGlobal(QPointF(spot)));
        QApplication::sendEvent(pill, &enter);
        QImage expected(1, 1, QImage::Format_ARGB32);
        expected.fill(resting);
        {
            QPainter over(&expected);
            over.fillRect(QRect(0, 0, 1, 1), ShellStyle::hoverFill());
        }
        const QColor hovered = pill->grab().toImage().pixelColor(spot);
        const QColor wanted = expected.pixelColor(0, 0);
        EXPECT_NEAR(hovered.red(), wanted.red(), 2);
        EXPECT_NEAR(hovered.green(), wanted.green(), 2);
        EXPECT_NEAR(hovered.blue(), wanted.blue(), 2);
        test::screenshot(*bar, QStringLiteral("action-bar-stop-pill-hovered"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(pill, &leave);
        EXPECT_EQ(pill->grab().toImage().pixelColor(spot), resting);
    }
    QTest::mouseClick(bar->stopPill(), Qt::LeftButton);
    EXPECT_TRUE(bar->record()->isVisible()) << "stopped";

    bar->screenshot()->click();
    EXPECT_TRUE(f.model.logged("saveScreenshot sim:1"));
    emit bar->viewMenu()->aboutToShow();
    QAction* frame = bar->viewMenu()->actions().at(5);
    EXPECT_EQ(frame->text(), QStringLiteral("Show Device Frame"));
    EXPECT_TRUE(frame->isChecked());
    frame->trigger();
    EXPECT_FALSE(f.model.frameShown);
}

// An Android device's bar has its navigation keys: Back, Home and Recents, then lock and volume.
TEST(DeviceActionBar, AnAndroidDeviceHasBackHomeAndRecents) {
    RootFixture f;
    f.target = DeviceTarget::make("avd:Pixel_Test", DeviceKind::emulator, "emulator-5554", "Pixel_Test", "",
                                  DeviceAvailability::ready());
    f.model.rows = {f.target};
    f.model.selected = f.target.id;
    f.goLive();
    DeviceActionBar* bar = f.root->actionBar();
    std::vector<std::string> titles;
    for (int i = 0; bar->hardwareButton(i) != nullptr; ++i) {
        titles.push_back(bar->hardwareButton(i)->state().title);
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Back", "Home", "Recents", "Lock", "Volume Down", "Volume Up"}));
    bar->hardwareButton(2)->click();
    EXPECT_TRUE(f.model.logged("press " + std::to_string(static_cast<int>(shell::HardwareButton::recents))));
    test::screenshot(*bar, QStringLiteral("android-action-bar"));
}

// A hardware button is a 34 x 30 rounded rectangle that draws a 1.5-point accent border while it
// has keyboard focus, and loses it with the focus.
TEST(DeviceActionBar, AHardwareButtonShowsKeyboardFocusWithAnAccentBorder) {
    RootFixture f;
    f.model.pressable = {shell::HardwareButton::home, shell::HardwareButton::lock};
    f.goLive();
    DeviceActionBar* bar = f.root->actionBar();
    ToolButton* home = bar->hardwareButton(0);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->sizeHint(), QSize(34, 30));
    EXPECT_EQ(home->size(), QSize(34, 30));
    auto edge = [&] {
        QImage image = home->grab().toImage();
        // The middle of the left edge: its first point lies wholly inside the 1.5-point border.
        return image.pixelColor(0, image.height() / 2);
    };
    home->clearFocus();
    settle();
    QColor rest = edge();
    home->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(home->hasFocus());
    QColor focused = edge();
    QColor accent = ShellStyle::accent();
    EXPECT_NEAR(focused.red(), accent.red(), 40);
    EXPECT_NEAR(focused.green(), accent.green(), 40);
    EXPECT_NEAR(focused.blue(), accent.blue(), 40);
    EXPECT_GT(focused.alpha(), 150);
    EXPECT_NE(rest, focused);
    bar->hardwareButton(1)->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(edge(), rest) << "the border leaves with the focus";
}

TEST(RootView, ScreenshotsOfTheStage) {
    RootFixture f;
    f.goLive();
    f.model.recordings[f.target.id] = std::chrono::system_clock::now() - std::chrono::seconds(83);
    f.model.noticeText = "Screenshot saved to Pictures";
    f.model.changed();
    settle();
    QImage live = test::screenshot(*f.root, QStringLiteral("stage-live-compact"));
    // The picture sits in the middle column; the side slots stay clear.
    EXPECT_EQ(live.pixelColor(150, 450).alpha(), 0);
    EXPECT_GT(live.pixelColor(500, 450).alpha(), 200);

    f.model.shownPhase = ConnectionPhase::lost("Connection lost\nThe USB cable was unplugged.");
    f.model.changed();
    settle();
    test::screenshot(*f.root, QStringLiteral("stage-lost-compact"));

    f.root->setMode(WindowMode::full);
    f.model.shownPhase = ConnectionPhase::live();
    f.model.changed();
    settle();
    test::screenshot(*f.root, QStringLiteral("stage-live-full"));
}

// The full window's centre column holds the stage: filling it by default, else at the person's
// long edge, centred and never beyond the column.
TEST(RootView, TheFullWindowStageKeepsAChosenLongEdgeCentredInItsColumn) {
    RootFixture f;
    f.root->setMode(WindowMode::full);
    f.root->resize(1180, 760);
    f.goLive();
    // The centre column: 1180 less the 250-point list, the 320-point tool column and two dividers;
    // the stage row is that less 16 points each side, and 760 less the 134 of the fixed rows tall.
    const QRect row(251 + 16, 46, 608 - 32, 626);
    EXPECT_EQ(f.root->stage()->geometry(), row) << "fitting";

    f.model.fills = false;
    f.model.longEdge = 500;
    f.model.changed();
    settle();
    QRect zoomed = f.root->stage()->geometry();
    EXPECT_EQ(zoomed.height(), 500);
    EXPECT_LT(zoomed.width(), 300);
    EXPECT_NEAR(zoomed.center().x(), row.center().x(), 1);
    EXPECT_NEAR(zoomed.center().y(), row.center().y(), 1);
    std::optional<ShellRect> frame = f.model.panes().phoneFrame.get();
    ASSERT_TRUE(frame.has_value());
    EXPECT_NEAR(frame->height, 500, 1) << "the panes lay out against the smaller picture";
    test::screenshot(*f.root, QStringLiteral("stage-full-zoomed"));

    f.model.longEdge = 1400;
    f.model.changed();
    settle();
    EXPECT_EQ(f.root->stage()->geometry().height(), row.height()) << "never beyond the column";
    EXPECT_TRUE(row.contains(f.root->stage()->geometry()));

    f.model.fills = true;
    f.model.changed();
    settle();
    EXPECT_EQ(f.root->stage()->geometry(), row) << "Fit to Screen fills the column again";
}

TEST(RootView, TheFullWindowStageWithItsMenuBar) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 15 Pro", "",
                                                    DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    model.live = {target.id};
    model.shownPhase = ConnectionPhase::live();
    model.picture = ShellSize{1179, 2556};
    FakeSurface surface{QSize(1179, 2556)};
    MemorySettings settings;
    WindowMode mode = WindowMode::full;
    MenuHost host;
    host.mode = [&] { return mode; };
    MainMenu menu(model, host);
    StageWindow stage(settings);
    auto* root = new RootView(
        model, [&] { return static_cast<QWidget*>(&surface); }, nullptr);
    stage.setContent(root);
    MainMenuBar bar(menu, &stage);
    stage.setMenuBar(bar.bar());
    stage.becomeFullWindow();
    root->setMode(WindowMode::full);
    stage.resize(1180, 760);
    stage.show();
    test::settleUntil([&] { return bar.bar()->isVisible(); });
    test::settleLayouts();
    EXPECT_TRUE(bar.bar()->isVisible());
    EXPECT_EQ(root->geometry().top(), bar.bar()->height());
    test::screenshot(stage, QStringLiteral("stage-full-window"));
}

TEST(RootView, EachScreenshotFlashesOverThePictureAndUnderTheCards) {
    RootFixture f;
    f.goLive();
    PhoneStage* stage = f.root->stage();
    ShutterFlash* flash = stage->flash();
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->opacity(), 0) << "nothing before a shot";
    f.model.capture().shots.set(1);
    EXPECT_NEAR(flash->opacity(), ShutterFlash::peakOpacity, 0.05);
    EXPECT_EQ(flash->geometry(), stage->rect());
    QList<QObject*> layers = stage->children();
    EXPECT_GT(layers.indexOf(flash), layers.indexOf(stage->mount())) << "above the picture";
    test::screenshot(*f.root, QStringLiteral("stage-shutter-flash"));
    // A card over the picture stays above the flash.
    f.model.shownPhase = ConnectionPhase::connecting();
    f.model.changed();
    settle();
    layers = stage->children();
    EXPECT_GT(layers.indexOf(stage->statusCard()), layers.indexOf(flash));
}

// The full window lists its devices always: its toolbar starts with the device's title, and its
// action-bar slot holds the bar whenever the device is live, also while it shows in its own window.
TEST(RootView, TheFullWindowsToolbarHasNoDevicesToggleAndItsActionBarFollowsTheLivePhase) {
    using Item = ToolbarItems::Item;
    RootFixture f;
    f.goLive();
    f.model.popped.ids = {f.target.id};
    f.model.changed();
    FloatingToolbar* bar = f.root->toolbar();
    EXPECT_TRUE(bar->button(Item::devices)->isVisible()) << "compact: the toggle is offered";
    EXPECT_FALSE(f.root->actionBarBand()->isVisible())
        << "compact: a popped-out device's bar is in its window";

    f.root->setMode(WindowMode::full);
    settle();
    EXPECT_FALSE(bar->button(Item::devices)->isVisible());
    ASSERT_FALSE(bar->items().items.empty());
    EXPECT_NE(bar->items().items.front(), Item::devices);
    EXPECT_TRUE(f.root->actionBarBand()->isVisible());
    f.model.shownPhase = ConnectionPhase::idle();
    f.model.live.clear();
    f.model.changed();
    EXPECT_FALSE(f.root->actionBarBand()->isVisible()) << "not live: the slot stays empty";

    f.root->setMode(WindowMode::compact);
    EXPECT_TRUE(bar->button(Item::devices)->isVisible());
}

TEST(RootView, TheFullWindowHasTheDeviceListTheStageAndTheToolColumn) {
    RootFixture f;
    DeviceTarget pixel = DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, "Pixel_8", "Pixel 8",
                                            "Android 15", DeviceAvailability::stopped());
    f.model.rows = {f.target, pixel};
    f.goLive();
    f.root->resize(1280, 820);
    f.root->setMode(WindowMode::full);
    settle();
    DeviceListColumn* list = f.root->deviceList();
    ToolColumnView* tools = f.root->toolColumn();
    ASSERT_TRUE(list->isVisible() && tools->isVisible());
    EXPECT_EQ(list->geometry(), QRect(0, 0, 250, 820));
    EXPECT_EQ(tools->geometry(), QRect(1280 - 320, 0, 320, 820)) << "no stored width: 320";
    EXPECT_EQ(f.root->stage()->geometry(), QRect(251 + 16, 46, 1280 - 251 - 321 - 32, 820 - 134));
    EXPECT_TRUE(f.root->actionBar()->isVisible()) << "live: the bar is in its slot";

    // A click on a row of the list shows that device.
    std::optional<QRect> row = list->rowRect(pixel.id);
    ASSERT_TRUE(row);
    QTest::mouseClick(list, Qt::LeftButton, {}, row->center());
    EXPECT_TRUE(f.model.logged("select avd:Pixel_8"));
    f.model.shownPhase = ConnectionPhase::live();
    f.model.selected = f.target.id;
    f.model.changed();
    settle();
    // Each row reads its group's summary: Build's current tab here is Caches.
    tools->setSummaries([](ToolPanel panel) -> std::optional<std::string> {
        return panel == ToolPanel::caches ? std::optional<std::string>("1.5 MB") : std::nullopt;
    });
    auto buildRow = std::find_if(tools->rows().begin(), tools->rows().end(),
                                 [](const ToolRow& r) { return r.group == PaneGroup::build; });
    ASSERT_NE(buildRow, tools->rows().end());
    EXPECT_EQ(buildRow->detail, "1.5 MB");
    test::screenshot(*f.root, QStringLiteral("full-window-tools"));

    // A tool row opens its card and its pane; widen, back, close. The agents tool has a view here
    // (made once, kept while other panes show), the build tool none.
    std::vector<ToolPanel> made;
    QLabel* agentsView = nullptr;
    tools->setGroupPanes(
        FullGroupPane::maker(f.model.panes(), [&](ToolPanel panel, QWidget* parent) -> QWidget* {
            made.push_back(panel);
            if (panel != ToolPanel::agents) {
                return nullptr;
            }
            agentsView = new QLabel(QStringLiteral("Connect an agent"), parent);
            return agentsView;
        }));
    EXPECT_TRUE(made.empty()) << "nothing is made before its pane shows";
    std::optional<QRect> agents = tools->rowRect(PaneGroup::agents);
    ASSERT_TRUE(agents);
    // The switches between the list and a pane are shown moving, then the pane's controls are there.
    auto rest = [&] {
        test::settleUntil([&] { return !tools->switching(); });
        ASSERT_FALSE(tools->switching());
    };
    // (Looked at before the loop runs: a loaded machine's loop may take longer than the switch.)
    QTest::mouseClick(tools, Qt::LeftButton, {}, agents->center());
    EXPECT_TRUE(tools->switching());
    EXPECT_FALSE(tools->backButton()->isVisible()) << "beneath the moving layers";
    settle();
    test::settleLayouts(); // the moving layers are laid out over the column
    test::screenshot(*f.root, QStringLiteral("full-window-switching"));
    rest();
    EXPECT_TRUE(tools->showsPane());
    ASSERT_NE(agentsView, nullptr);
    EXPECT_EQ(tools->paneContent(), agentsView);
    EXPECT_TRUE(agentsView->isVisible());
    QRect shown(agentsView->mapTo(tools, QPoint(0, 0)), agentsView->size());
    EXPECT_GT(shown.top(), tools->widthButton()->geometry().bottom()) << "below the header";
    EXPECT_FALSE(tools->tabRow()->isVisible()) << "a group of one tab has no tab row";
    EXPECT_EQ(shown.width(), tools->width());
    EXPECT_EQ(tools->widthButton()->state().title, "Widen Agents");
    test::screenshot(*f.root, QStringLiteral("full-window-pane"));
    tools->widthButton()->click();
    settle();
    EXPECT_EQ(f.model.panes().columnWidth(PaneSide::right), 480);
    EXPECT_EQ(tools->width(), 480);
    EXPECT_EQ(tools->widthButton()->state().title, "Narrow Agents");
    EXPECT_EQ(agentsView->width(), 480) << "the content follows the column's width";
    tools->backButton()->click();
    settle();
    rest();
    EXPECT_FALSE(tools->showsPane()) << "back to the list, the card stays open";
    EXPECT_TRUE(f.model.panes().isOpen(PaneGroup::agents));
    f.model.panes().touch(PaneGroup::agents);
    f.model.panes().open(PaneGroup::build);
    settle();
    rest();
    EXPECT_TRUE(tools->showsPane()) << "a card opened elsewhere brings its pane";
    EXPECT_EQ(tools->paneContent(), nullptr) << "no view for this tool: its pane says so";
    EXPECT_FALSE(agentsView->isVisible());
    tools->closeButton()->click();
    settle();
    rest();
    EXPECT_TRUE(tools->showsPane()) << "the next most recent card's pane";
    EXPECT_EQ(tools->paneContent(), agentsView);
    EXPECT_TRUE(agentsView->isVisible());
    EXPECT_EQ(made, (std::vector<ToolPanel>{ToolPanel::agents, f.model.panes().tab(PaneGroup::build)}))
        << "each made once";
    tools->closeButton()->click();
    settle();
    rest();
    EXPECT_FALSE(tools->showsPane());

    // With reduced motion the switch only fades, and for a short time.
    ReducedMotion::force(true);
    QTest::mouseClick(tools, Qt::LeftButton, {}, agents->center());
    EXPECT_TRUE(tools->switching());
    rest();
    EXPECT_TRUE(agentsView->isVisible());
    ReducedMotion::force(std::nullopt);
}

// A footer message takes two lines in either window mode, the full window's shorter row included,
// inside the window and clear of the action bar: the pair's note of a device that was already
// running reads whole, and a longer message shows its first two lines, the second cut.
TEST(RootView, ALongFooterMessageShowsInsideTheWindowWithoutCoveringTheActionBar) {
    RootFixture f;
    f.goLive();
    f.root->resize(1280, 820);
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"the pair's note",
         "Testbed Phone was already running, so its services stay as they are. Shut it down and start the "
         "pair again for Lean.",
         true},
        {"a longer message",
         "Emulator inventory failed at /usr/lib/android-sdk/emulator/emulator: the program was not found, so "
         "the emulators of this machine cannot be listed until the Android SDK's emulator package is "
         "installed.",
         false},
    };
    for (const Case& c : cases) {
        f.model.androidIssueText = c.text;
        f.model.changed();
        for (WindowMode mode : {WindowMode::compact, WindowMode::full}) {
            f.root->setMode(mode);
            settle();
            SCOPED_TRACE(std::string(c.name) + (mode == WindowMode::full ? ", full" : ", compact"));
            QWidget* message = f.root->footer()->rightItem();
            ASSERT_NE(message, nullptr);
            auto* label = message->findChild<QLabel*>();
            ASSERT_NE(label, nullptr);
            QRect shown(message->mapTo(f.root.get(), QPoint(0, 0)), message->size());
            EXPECT_TRUE(f.root->rect().contains(shown));
            // The first line from the text's start (a label left to itself centred three lines in
            // two and cut the outer ones in half), the second the rest or cut with an ellipsis.
            std::vector<QString> lines =
                StageFooter::shownLines(label->text(), label->font(), label->contentsRect().width(), 2);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(label->text().startsWith(lines[0])) << lines[0].toStdString();
            if (c.whole) {
                EXPECT_EQ((lines[0] + " " + lines[1]).toStdString(), c.text);
            } else {
                EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
            }
            EXPECT_GE(label->contentsRect().height(), 2 * (label->fontMetrics().height() - 1)) << "two lines";
            EXPECT_EQ(message->toolTip().toStdString(), c.text) << "read whole in its tooltip";
            EXPECT_GT(shown.width(), 400) << "the message takes the footer's width";
            QRect bar(f.root->actionBarBand()->geometry());
            EXPECT_GE(shown.top(), bar.top() + f.root->actionBar()->geometry().bottom())
                << "the action bar stays uncovered";
            test::screenshot(*f.root, QStringLiteral("%1-%2").arg(mode == WindowMode::full
                                                                      ? QStringLiteral("full-window")
                                                                      : QStringLiteral("stage"),
                                                                  c.whole ? QStringLiteral("pair-note")
                                                                          : QStringLiteral("long-message")));
        }
    }
}

} // namespace
} // namespace obrisk
