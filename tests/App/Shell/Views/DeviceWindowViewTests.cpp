/*
 * Exercises a single device's window against a fake model: its chrome, ended card, pair line,
 * agent strip and hardware buttons. The tests change the model's fields, call changed() so the
 * window reads them again, let events settle, and then inspect widgets or the model's log of
 * requested actions. The agent test also swaps in a hand-moved clock and turns real motion on, so
 * that fades can be stopped part way. Those motion settings are shared beyond the window and have
 * to be put back before the test ends.
 */
#include "App/Control/Views/AgentPillView.h"
#include "App/Control/Views/AgentRecentCallBadge.h"
#include "App/Shell/Views/DeviceWindowView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Stage/DeviceWindowGeometry.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

// A phone screen picture: a gradient in a rounded frame.
class PhonePicture : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs over the current height, so the picture still fills its frame after a
        // resize.
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0, QColor(40, 140, 110));
        sky.setColorAt(1, QColor(30, 70, 140));
        painter.setBrush(sky);
        painter.setPen(Qt::NoPen);
        // The frame is drawn 7 in from every side, so a 100 by 200 widget shows an 86 by 186
        // picture.
        painter.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 30, 30);
    }
};

TEST(DeviceWindowView, RowsTakeTheSharedChromeAndTheCardsActOnThisDevice) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target =
        shell::DeviceTarget::make("avd:Pixel_8", shell::DeviceKind::emulator, "emulator-5554", "Pixel_8", "",
                                  DeviceAvailability::ready());
    model.rows = {target};
    model.live = {target.id};
    model.links[target.id] = "Wi-Fi";
    auto* surface = new PhonePicture;
    // One fake fills all eight roles, so whichever interface the window calls through, the action
    // lands in the same log.
    DeviceWindowView view({model, model, model, model, model, model, model, model}, target.id, surface);
    view.resize(420, 900);
    view.show();
    settle();

    // The picture gets exactly what the chrome leaves: the rows and insets the windows are sized by.
    QSize picture = view.pictureArea()->size();
    EXPECT_EQ(view.width() - picture.width(), DeviceWindowGeometry::chromeWidth);
    EXPECT_EQ(view.height() - picture.height(), DeviceWindowGeometry::chromeHeight);
    EXPECT_EQ(view.mount()->geometry(), view.pictureArea()->rect());
    // The underscore in the device's name is shown as a space.
    EXPECT_EQ(view.name()->text(), QStringLiteral("Pixel 8"));
    // The name starts past the 64 points left for the window's own buttons and the row's spacing.
    EXPECT_EQ(view.name()->x(), 64 + 6);
    EXPECT_EQ(view.link()->toolTip(), QStringLiteral("Connected over Wi-Fi"));
    test::screenshot(view, QStringLiteral("device-window-live"));

    view.hardwareButton(1)->click(); // Back, Home, Recents: an emulator's navigation keys
    // The number in the log is the HardwareButton value, not the button's place in the row, which
    // is why index 1 gives 0.
    EXPECT_TRUE(model.logged("press 0 avd:Pixel_8"));
    view.screenshot()->click();
    EXPECT_TRUE(model.logged("saveScreenshot avd:Pixel_8"));

    // The session ends: the picture dims under the ended card, whose Try Again brings it back.
    model.live.clear();
    model.popped.lost[target.id] = "Emulator closed\nIt was shut down.";
    // Setting fields does not tell the window anything; the session's end and its reason are both
    // in place before this call, so they arrive together.
    model.changed();
    settle();
    ASSERT_TRUE(view.card()->isVisible());
    EXPECT_LE(view.card()->width(), 300);
    EXPECT_FALSE(view.screenshot()->isEnabled());
    test::screenshot(view, QStringLiteral("device-window-ended"));
    view.card()->button(StageCard::Button::tryAgainInMainWindow)->click();
    EXPECT_TRUE(model.logged("bringBack avd:Pixel_8"));
    view.bringBack()->click();
    // The card's button and the header's button ask for the same thing. An exact count of 2 shows
    // that each click logged it once.
    EXPECT_EQ(std::count(model.log.begin(), model.log.end(), "bringBack avd:Pixel_8"), 2);
}

TEST(DeviceWindowView, TheHeaderShowsThePairsLineAndKeepsTheNameBeforeIt) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target =
        shell::DeviceTarget::make("avd:PairEmu_obrisk_slim", shell::DeviceKind::emulator, "emulator-5554",
                                  "PairEmu_obrisk_slim", "", DeviceAvailability::ready());
    model.rows = {target};
    model.live = {target.id};
    model.pairState.iOSID = "sim:1";
    // This window shows the Android half of the pair; the other half needs no row of its own here.
    model.pairState.androidID = target.id;
    model.pairState.phase = shell::PairState::Phase::starting;
    model.pairState.progress = "Booting both\u2026";
    auto* surface = new PhonePicture;
    DeviceWindowView view({model, model, model, model, model, model, model, model}, target.id, surface);
    view.resize(330, 760); // a phone-wide window: too narrow for the name and the whole line
    view.show();
    settle();

    auto* line = view.findChild<QWidget*>(QStringLiteral("PairLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->accessibleName(), QStringLiteral("iOS and Android pair"));
    EXPECT_NE(line->findChild<QWidget*>(QStringLiteral("PairProgress")), nullptr) << "the starting ring";
    EXPECT_EQ(line->findChild<QPushButton*>(), nullptr) << "a member's window offers no Stop Both";

    model.pairState.phase = shell::PairState::Phase::running;
    model.pairState.canStop = true;
    model.pairState.progress = "iOS stock, Android lean \u00b7 Both 3.2 GB \u00b7 41% CPU";
    model.changed();
    settle();
    // Looked up again, since the change of phase may have rebuilt the line.
    line = view.findChild<QWidget*>(QStringLiteral("PairLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->findChild<QLabel*>(QStringLiteral("PairMark")), nullptr) << "the running pair's mark";
    auto* usage = line->findChild<QLabel*>(QStringLiteral("PairText"));
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->text(), QStringLiteral("iOS stock, Android lean \u00b7 Both 3.2 GB \u00b7 41% CPU"));
    EXPECT_EQ(line->findChild<QPushButton*>(), nullptr);
    // The line gives up its width first: the whole name fits, and the line takes what is left.
    QFontMetrics name(view.name()->font());
    EXPECT_GE(view.name()->width(), name.horizontalAdvance(QStringLiteral("PairEmu obrisk slim")));
    // The label still holds its full text, as checked above, but has less width than that text
    // needs.
    EXPECT_LT(line->width(), QFontMetrics(usage->font()).horizontalAdvance(usage->text()));
    test::screenshot(view, QStringLiteral("device-window-pair-line"));

    // A new reading keeps the line and only rolls its text.
    QPointer<QLabel> kept = usage;
    model.pairState.progress = "iOS stock, Android lean \u00b7 Both 3.4 GB \u00b7 44% CPU";
    model.changed();
    settle();
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept->text(), QStringLiteral("iOS stock, Android lean \u00b7 Both 3.4 GB \u00b7 44% CPU"));

    // The pair stops: the line goes.
    model.pairState.phase = shell::PairState::Phase::idle;
    model.changed();
    settle();
    EXPECT_FALSE(line->isVisible());
}

TEST(DeviceWindowView, TheAgentStripShowsWhoControlsThisDeviceWithoutMovingThePicture) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target = shell::DeviceTarget::make("sim:A1", shell::DeviceKind::simulator, "A1",
                                                           "iPhone 16", "", DeviceAvailability::ready());
    shell::DeviceTarget other = shell::DeviceTarget::make("sim:B2", shell::DeviceKind::simulator, "B2",
                                                          "iPhone 15", "", DeviceAvailability::ready());
    model.rows = {target, other};
    model.live = {target.id, other.id};
    // The stage's selected device has its own agent: the window shows its own device's, not that one.
    model.activities[other.id] = shell::AgentActivity{other.id, "L9", "Other", "device_swipe"};
    DeviceWindowView view({model, model, model, model, model, model, model, model}, target.id,
                          new PhonePicture);
    view.resize(420, 900);
    view.show();
    settle();
    // Taken while the strip is empty, to prove later that a status appearing does not resize the
    // picture.
    QSize picture = view.pictureArea()->size();
    EXPECT_EQ(view.agentStatus(), nullptr) << "no agent uses this device";

    // Reads the words from whichever widget the strip holds. The pill and the badge name their
    // text labels, so they are tried first; the plain release label is found as a child. A status
    // must be present, because the last branch uses it without a check.
    auto stripText = [&view] {
        if (auto* pill = dynamic_cast<AgentPillView*>(view.agentStatus())) {
            return pill->titleLabel()->text();
        }
        if (auto* badge = dynamic_cast<AgentRecentCallBadge*>(view.agentStatus())) {
            return badge->textLabel()->text();
        }
        QLabel* label = view.agentStatus()->findChild<QLabel*>();
        return label == nullptr ? QString() : label->text();
    };
    model.activities[target.id] = shell::AgentActivity{target.id, "L1", "Codex", "device_tap"};
    model.changed();
    settle();
    ASSERT_NE(view.agentStatus(), nullptr);
    EXPECT_EQ(view.agentStatus()->objectName(), QStringLiteral("AgentPill"));
    EXPECT_EQ(stripText(), QStringLiteral("Codex controls iPhone 16"));
    EXPECT_EQ(view.pictureArea()->size(), picture) << "the strip's room was kept while empty";
    QWidget* strip = view.findChild<QWidget*>(QStringLiteral("AgentStrip"));
    ASSERT_NE(strip, nullptr);
    // The strip's own rectangle starts at 0,0, which matches the status's geometry when the strip
    // is its parent.
    EXPECT_TRUE(strip->rect().contains(view.agentStatus()->geometry()));
    test::screenshot(view, QStringLiteral("device-window-agent"));
    dynamic_cast<AgentPillView*>(view.agentStatus())->takeBackButton()->click();
    EXPECT_TRUE(model.logged("stopAgent sim:A1"));

    // One state of the strip and what it should show. An empty lease or call means the model has
    // no entry for the device.
    struct Case {
        std::optional<shell::LeaseState> lease;
        std::optional<shell::AgentCall> call;
        bool live;
        QString objectName; // empty: nothing shown
        QString text;
    };
    // Started now, so it still counts as recent when the window reads it.
    const shell::AgentCall justNow{
        .tool = "device_tap", .duration = 0.4, .id = "c1", .started = std::chrono::system_clock::now()};
    // A retained lease is shown even though the device is not live. A finished call on a live
    // device is shown by its action, so device_tap becomes Tap, while a call without a duration
    // shows nothing.
    Case cases[] = {
        {shell::LeaseState::releasing, std::nullopt, true, QStringLiteral("ControlLabel"),
         QStringLiteral("Releasing iPhone 16…")},
        {shell::LeaseState::retained, std::nullopt, false, QStringLiteral("ControlLabel"),
         QStringLiteral("Release unconfirmed on iPhone 16")},
        {std::nullopt, justNow, true, QStringLiteral("RecentCall"), QStringLiteral("Agent · Tap")},
        {std::nullopt, shell::AgentCall{"device_tap", 0.4}, false, QString(), QString()},
        {std::nullopt, shell::AgentCall{"device_tap", std::nullopt}, true, QString(), QString()},
    };
    // With the agent's activity gone, what the strip shows can come only from the lease or the
    // call.
    model.activities.erase(target.id);
    for (const Case& c : cases) {
        // Clears the previous case first, or its lease would linger into a case that sets none.
        model.leases.erase(target.id);
        model.calls.erase(target.id);
        if (c.lease) {
            model.leases[target.id] = *c.lease;
        }
        if (c.call) {
            model.calls[target.id] = *c.call;
        }
        // Replaces the whole set, so the other device stops being live as well.
        model.live = c.live ? std::set<std::string>{target.id} : std::set<std::string>{};
        model.changed();
        settle();
        if (c.objectName.isEmpty()) {
            EXPECT_EQ(view.agentStatus(), nullptr) << c.live;
            continue;
        }
        ASSERT_NE(view.agentStatus(), nullptr) << c.text.toStdString();
        EXPECT_EQ(view.agentStatus()->objectName(), c.objectName);
        EXPECT_EQ(stripText(), c.text);
    }

    // With motion, the status grows in from 0.9 about its centre as it fades, and what leaves
    // shrinks as it fades, drawn from a picture; under reduced motion both only fade.
    auto movingChildren = [](QObject* holder) {
        int moving = 0;
        for (QObject* child : holder->children()) {
            if (auto* motion = dynamic_cast<WidgetMotion*>(child); motion && motion->isMoving()) {
                ++moving;
            } else if (auto* picture = dynamic_cast<FadingPicture*>(child);
                       picture && picture->motion().isMoving()) {
                ++moving;
            }
        }
        return moving;
    };
    // Motion time stands still unless the test adds to this number, so part-way positions do not
    // depend on the machine's speed. The lambda holds a reference to it, and the number is
    // declared after the window and so destroyed before it; the clock must be removed before the
    // test ends.
    double now = 100;
    view.motionClock = [&now] { return now; };
    // Without this, changes would finish at once and there would be no part-way state to look at.
    MotionValue::setInstant(false);
    model.leases.erase(target.id);
    model.calls.erase(target.id);
    model.live = {target.id};
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ReducedMotion::force(reduced);
        model.activities[target.id] = shell::AgentActivity{target.id, "L1", "Codex", "device_tap"};
        // No settle here: the status and its coming picture must both exist as soon as the model
        // reports the change.
        model.changed();
        ASSERT_NE(view.agentStatus(), nullptr);
        FadingPicture* coming = view.agentStatusComing();
        ASSERT_NE(coming, nullptr) << "the pill came in at once";
        EXPECT_EQ(movingChildren(strip), 1);
        const QRect atRest = view.agentStatus()->geometry();
        // Moves the clock a little way into the motion, for instance from 100 to 100.04. Nothing
        // is redrawn until step() reads the new time.
        now += reduced ? 0.03 : 0.04;
        coming->motion().step();
        const QRect partWay = coming->geometry();
        EXPECT_EQ(partWay.center(), atRest.center()) << "it grows about its centre";
        if (reduced) {
            EXPECT_EQ(partWay, atRest) << "it only fades";
        } else {
            EXPECT_LT(partWay.width(), atRest.width());
            // The cast drops the fraction, which allows for whole-pixel geometry: at a rest width
            // of 201, 0.9 of it is 180.9 and a width of 180 still passes.
            EXPECT_GE(partWay.width(), static_cast<int>(atRest.width() * 0.9));
            EXPECT_LT(partWay.height(), atRest.height());
            test::screenshot(view, QStringLiteral("device-window-agent-coming"));
        }
        // The real pill has its final geometry from the start but is held at zero opacity, so it
        // and its picture are not seen at the same time.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(view.agentStatus()->graphicsEffect());
        ASSERT_NE(fade, nullptr) << "the pill itself waits unseen under its picture";
        EXPECT_EQ(fade->opacity(), 0);
        // Two seconds is far past the end of the motion; this step finishes it and takes the
        // opacity effect off the pill.
        now += 2;
        coming->motion().step();
        EXPECT_EQ(view.agentStatus()->graphicsEffect(), nullptr) << "shown once its picture is in";
        EXPECT_EQ(view.agentStatus()->geometry(), atRest);
        EXPECT_TRUE(strip->rect().contains(atRest));

        model.activities.erase(target.id);
        model.changed();
        // The status is gone for callers straight away, though a picture of it is still fading in
        // the strip.
        EXPECT_EQ(view.agentStatus(), nullptr);
        EXPECT_EQ(movingChildren(strip), 1) << "the pill left without a fade";
        now += 2;
        // Finishes the leaving picture before the next round, whose count of one moving child
        // would otherwise include it.
        for (QObject* child : strip->children()) {
            if (auto* picture = dynamic_cast<FadingPicture*>(child)) {
                picture->motion().step();
            }
        }
        settle();
    }
    // Taken away while it still comes in, it turns back from where it is: one picture, shrinking.
    ReducedMotion::force(false);
    model.activities[target.id] = shell::AgentActivity{target.id, "L1", "Codex", "device_tap"};
    model.changed();
    // Held by QPointer because the strip may delete the picture once its motion ends.
    QPointer<FadingPicture> comingBack = view.agentStatusComing();
    ASSERT_NE(comingBack, nullptr);
    now += 0.05;
    comingBack->motion().step();
    // The width at the moment of turning back. The same length of time later it has to be smaller,
    // which shows the motion reversed rather than ran on.
    const QRect turned = comingBack->geometry();
    model.activities.erase(target.id);
    model.changed();
    EXPECT_EQ(movingChildren(strip), 1) << "the coming picture turned back, with no second one";
    now += 0.05;
    comingBack->motion().step();
    EXPECT_LT(comingBack->geometry().width(), turned.width()) << "it shrinks again";
    now += 2;
    comingBack->motion().step();
    settle();
    EXPECT_EQ(movingChildren(strip), 0);

    // The release labels come and go with a fade alone, with motion too: growing from 0.9 is the
    // pill's and the recent call's.
    model.leases[target.id] = shell::LeaseState::releasing;
    model.changed();
    FadingPicture* labelComing = view.agentStatusComing();
    ASSERT_NE(labelComing, nullptr);
    const QRect labelAtRest = view.agentStatus()->geometry();
    now += 0.04;
    labelComing->motion().step();
    // Checked along with the geometry, because a finished fade would also sit at its resting size
    // and prove nothing.
    EXPECT_TRUE(labelComing->motion().isMoving());
    EXPECT_EQ(labelComing->geometry(), labelAtRest) << "the label fades in at its size";
    now += 2;
    labelComing->motion().step();
    model.leases.erase(target.id);
    model.changed();
    FadingPicture* labelLeaving = nullptr;
    // The leaving label is no longer the window's status, so its picture is searched for among the
    // strip's children by being in motion.
    for (QObject* child : strip->children()) {
        if (auto* picture = dynamic_cast<FadingPicture*>(child); picture && picture->motion().isMoving()) {
            labelLeaving = picture;
        }
    }
    ASSERT_NE(labelLeaving, nullptr);
    now += 0.04;
    labelLeaving->motion().step();
    EXPECT_TRUE(labelLeaving->motion().isMoving());
    EXPECT_EQ(labelLeaving->geometry(), labelAtRest) << "and fades out at its size";
    now += 2;
    labelLeaving->motion().step();
    settle();
    // Undoes the forced setting, the real motion and the borrowed clock. The first two are static
    // and would carry over into later tests; the clock refers to a local of this test.
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    view.motionClock = nullptr;
    settle();

    // A device that left the inventory keeps its window with an empty strip.
    model.leases[target.id] = shell::LeaseState::retained;
    model.rows = {other};
    model.changed();
    settle();
    EXPECT_EQ(view.agentStatus(), nullptr);
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

// The capsule's buttons follow the device's form factor as it is known now: a window opened before
// its target was listed (no form factor) that turns out to show a watch gets the watch's buttons, and
// each presses what its title says.
TEST(DeviceWindowView, HardwareButtonsFollowTheFormFactorAndPressWhatTheySay) {
    qtApplication();
    FakeShellModel model;
    // The id is live but has no row, so the window has to choose its buttons without knowing the
    // form factor.
    model.live = {"sim:w"};
    DeviceWindowView view({model, model, model, model, model, model, model, model}, "sim:w",
                          new PhonePicture);
    view.resize(420, 900);
    view.show();
    settle();
    ASSERT_NE(view.hardwareButton(1), nullptr);
    // What index 1 holds while the form factor is unknown; once the watch is listed, the same
    // index becomes the Side Button.
    EXPECT_EQ(view.hardwareButton(1)->state().title, "Lock");

    shell::DeviceTarget watch = shell::DeviceTarget::make("sim:w", shell::DeviceKind::simulator, "w", "Watch",
                                                          "", DeviceAvailability::ready());
    // The family is set after make(), and before the row is copied into the model below.
    watch.appleFamily = AppleDeviceFamily::watch;
    model.rows = {watch};
    model.changed();
    settle();
    // The order matters, since each entry is compared with the button at the same index.
    const std::vector<std::pair<std::string, shell::HardwareButton>> expected = {
        {"Press Digital Crown", shell::HardwareButton::home},
        {"Side Button", shell::HardwareButton::sideButton},
        {"Turn Crown Up", shell::HardwareButton::crownUp},
        {"Turn Crown Down", shell::HardwareButton::crownDown},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        ToolButton* button = view.hardwareButton(index);
        ASSERT_NE(button, nullptr) << index;
        EXPECT_EQ(button->state().title, expected[index].first);
        EXPECT_TRUE(button->isVisible());
        // Calls the button's handler directly, so this checks what the button is wired to and not
        // the delivery of a mouse click.
        button->onClick();
        EXPECT_TRUE(
            model.logged("press " + std::to_string(static_cast<int>(expected[index].second)) + " sim:w"))
            << expected[index].first;
    }
    // Index 4 is one past the last button, and null there proves that nothing from the earlier set
    // was left behind.
    EXPECT_EQ(view.hardwareButton(expected.size()), nullptr);
}

} // namespace
} // namespace obrisk
