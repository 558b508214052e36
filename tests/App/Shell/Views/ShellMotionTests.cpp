// The shell's views in motion, on a clock the tests move: where each motion is part of the way
// through, and where it comes to rest.

#include "App/Control/Views/AgentPillView.h"
#include "App/Control/Views/AgentRecentCallBadge.h"
#include "App/Kit/MotionFixture.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "App/Shell/Views/DeviceWindowView.h"
#include "App/Shell/Views/FloatingToolbar.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageFooter.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Shell/Views/WelcomeView.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::MotionFixture;
using test::qtApplication;
using test::settle;

// One simulator in the model's list, chosen.
shell::DeviceTarget chooseOne(FakeShellModel& model, std::string name) {
    shell::DeviceTarget target = shell::DeviceTarget::make("sim:1", shell::DeviceKind::simulator, "1",
                                                           std::move(name), "", DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    return target;
}

// The same, live.
shell::DeviceTarget chooseLive(FakeShellModel& model, std::string name) {
    shell::DeviceTarget target = chooseOne(model, std::move(name));
    model.live = {target.id};
    model.shownPhase = shell::ConnectionPhase::live();
    return target;
}

// How long the quick spring takes to come to rest, to a hundredth of a second.
double quickSpringRest() {
    double rest = 0;
    while (!StageMotion::finished(StageMotion::quick, false, rest)) {
        rest += 0.01;
    }
    return rest;
}

// The stage's chrome: the toolbar band leaves by sliding towards the picture and fading, and is gone
// at the end; recording swaps Record for the stop pill, which grows from 0.85.
TEST(RootView, TheChromeSlidesAndFadesAndTheStopPillGrowsIn) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseOne(model, "iPhone 15 Pro");
    model.picture = ShellSize{1179, 2556};
    RootView root(
        model, [] { return nullptr; }, [](const std::string&) {});
    root.resize(1000, 900);
    root.show();
    settle();
    root.toolbarMotion()->value().setClock(f.clock());
    root.actionBar()->stopMotion()->value().setClock(f.clock());
    root.actionBar()->recordMotion()->value().setClock(f.clock());
    model.live = {target.id};
    model.shownPhase = shell::ConnectionPhase::live();
    model.changed();
    ASSERT_TRUE(root.toolbarBand()->isVisible());
    int restingTop = root.toolbarBand()->y();

    QEvent left(QEvent::Leave);
    QApplication::sendEvent(&root, &left);
    EXPECT_FALSE(root.chromeVisible());
    EXPECT_TRUE(root.toolbarBand()->isVisible()) << "on its way out";
    f.now += 0.15;
    root.toolbarMotion()->value().step();
    EXPECT_GT(root.toolbarBand()->y(), restingTop) << "towards the picture, below its band";
    f.now += 1;
    root.toolbarMotion()->value().step();
    EXPECT_FALSE(root.toolbarBand()->isVisible());

    QEnterEvent enter(QPointF(500, 450), QPointF(500, 450), QPointF(500, 450));
    QApplication::sendEvent(&root, &enter);
    f.now += 1;
    root.toolbarMotion()->value().step();
    EXPECT_TRUE(root.toolbarBand()->isVisible());
    EXPECT_EQ(root.toolbarBand()->y(), restingTop);

    model.recordings[target.id] = std::chrono::system_clock::now();
    model.changed();
    DeviceActionBar* bar = root.actionBar();
    EXPECT_TRUE(bar->stopPill()->isVisible());
    EXPECT_DOUBLE_EQ(bar->stopMotion()->look().scale, 0.85);
    f.now += 1;
    bar->stopMotion()->value().step();
    bar->recordMotion()->value().step();
    EXPECT_DOUBLE_EQ(bar->stopMotion()->look().scale, 1);
    EXPECT_FALSE(bar->record()->isVisible());
}

// A new phase changes the toolbar's items: the capsule grows to them on the quick spring while the
// items it gains fade in, and shrinks back the same way; other changes take their place at once.
TEST(FloatingToolbar, ANewPhaseGrowsTheBarOnTheQuickSpringAndFadesItsNewItemsIn) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseOne(model, "iPhone 16");
    model.shownPhase = shell::ConnectionPhase::connecting();
    QWidget window;
    auto* bar = new FloatingToolbar({model, model, model, model, model, model, model}, true, &window);
    window.resize(800, 80);
    window.show();
    settle();
    bar->sizeMotion()->setClock(f.clock());
    const int narrow = bar->width();
    auto fadeOf = [](QWidget* item) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(item->graphicsEffect());
        return effect == nullptr ? 1.0 : effect->opacity();
    };
    auto step = [&](double seconds) {
        f.now += seconds;
        bar->sizeMotion()->step();
    };
    const double quick = StageMotion::progress(StageMotion::quick, false, 0.1);

    model.live = {target.id};
    model.shownPhase = shell::ConnectionPhase::live();
    model.changed();
    ToolButton* disconnect = bar->button(ToolbarItems::Item::disconnect);
    ASSERT_TRUE(disconnect->isVisibleTo(bar));
    EXPECT_EQ(bar->width(), narrow) << "it starts from where it was";
    EXPECT_EQ(fadeOf(disconnect), 0);
    step(0.1);
    const int between = bar->width();
    const double fading = fadeOf(disconnect);
    step(5);
    const int full = bar->width();
    ASSERT_GT(full, narrow);
    EXPECT_NEAR(between, narrow + (full - narrow) * quick, 1);
    EXPECT_NEAR(fading, quick, 1e-9);
    EXPECT_EQ(fadeOf(disconnect), 1);

    model.live.clear();
    model.shownPhase = shell::ConnectionPhase::connecting();
    model.changed();
    EXPECT_FALSE(disconnect->isVisibleTo(bar)) << "the items it loses go at once";
    EXPECT_EQ(bar->width(), full);
    step(0.1);
    EXPECT_NEAR(bar->width(), full + (narrow - full) * quick, 1);
    step(5);
    EXPECT_EQ(bar->width(), narrow);

    // Developer mode is no phase: its buttons take their place at once.
    model.live = {target.id};
    model.shownPhase = shell::ConnectionPhase::live();
    model.changed();
    step(5);
    ASSERT_TRUE(model.panes().showsDeveloperTools.get());
    model.panes().showsDeveloperTools.set(false);
    model.changed();
    EXPECT_FALSE(bar->sizeMotion()->isMoving());
    EXPECT_LT(bar->width(), full);
}

// The live status pill has the tool button's feedback: its hover fill comes on the quick spring and
// the open panel's fill on the gentle one; the press that opens the panel does not stay pressed.
TEST(LiveStatusView, ThePillsFillFollowsHoverPressAndThePanelOnTheirSprings) {
    MotionFixture f;
    FakeShellModel model;
    chooseLive(model, "iPhone 16");
    ASSERT_TRUE(model.panes().showsDeveloperTools.get()) << "the pill is a button in developer mode";
    QWidget window;
    auto* bar = new FloatingToolbar({model, model, model, model, model, model, model}, true, &window);
    window.resize(800, 80);
    window.show();
    settle();
    LiveStatusView* pill = bar->status();
    FeedbackMotion& feedback = pill->feedbackMotion();
    feedback.motion().setClock(f.clock());
    auto after = [&](double seconds) {
        f.now += seconds;
        feedback.motion().step();
    };
    const QColor clear = Qt::transparent;

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(pill, &enter);
    after(0.1);
    EXPECT_EQ(feedback.shownFill(), ShellStyle::blend(clear, ShellStyle::hoverFill(),
                                                      StageMotion::progress(StageMotion::quick, false, 0.1)));
    after(1);
    EXPECT_EQ(feedback.shownFill(), ShellStyle::hoverFill());

    // The panel that a press opens takes the mouse, and the release with it: the press ends there.
    QTest::mousePress(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_TRUE(model.liveShown) << "the press opens the panel";
    after(1);
    EXPECT_EQ(feedback.shownFill(), ShellStyle::hoverFill()) << "open: the active fill";
    EXPECT_DOUBLE_EQ(feedback.shownScale(), 1);
    QEvent left(QEvent::Leave);
    QApplication::sendEvent(pill, &left);
    model.liveShown = false;
    model.changed();
    after(0.1);
    EXPECT_EQ(feedback.shownFill(), ShellStyle::blend(ShellStyle::hoverFill(), clear,
                                                      StageMotion::progress(StageMotion::gentle, false, 0.1)))
        << "the panel closing is an on and off change";

    // Developer mode going off closes the panel at once.
    model.liveShown = true;
    model.changed();
    after(1);
    model.panes().showsDeveloperTools.set(false);
    model.changed();
    EXPECT_EQ(feedback.shownFill().alpha(), 0);
}

// Showing a device of another shape swaps the action bar's hardware buttons: the new ones fade in on
// the quick spring.
TEST(DeviceActionBar, AWatchsHardwareButtonsFadeInOnTheQuickSpring) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget phone = chooseLive(model, "iPhone 16");
    shell::DeviceTarget watch = shell::DeviceTarget::make("sim:w", shell::DeviceKind::simulator, "w", "Watch",
                                                          "", DeviceAvailability::ready());
    watch.appleFamily = AppleDeviceFamily::watch;
    model.rows = {phone, watch};
    QWidget window;
    auto* bar = new DeviceActionBar(
        {model, model, model, model, model, model}, [] {}, &window);
    window.resize(800, 80);
    window.show();
    settle();
    bar->hardwareMotion()->setClock(f.clock());
    auto fade = [&] {
        QWidget* group = bar->hardwareButton(0)->parentWidget();
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(group->graphicsEffect());
        return effect == nullptr ? 1.0 : effect->opacity();
    };
    ASSERT_EQ(fade(), 1);

    model.selected = watch.id;
    model.live = {watch.id};
    model.changed();
    EXPECT_EQ(bar->hardwareButton(3)->state().title, "Turn Crown Down");
    EXPECT_EQ(fade(), 0);
    f.now += 0.1;
    bar->hardwareMotion()->step();
    EXPECT_NEAR(fade(), StageMotion::progress(StageMotion::quick, false, 0.1), 1e-9);
    f.now += 1;
    bar->hardwareMotion()->step();
    EXPECT_EQ(fade(), 1);
}

// The phone stage alone in a 400 x 800 window, its layers moving on the test's clock.
struct StageAlone {
    StageAlone(FakeShellModel& model, MotionFixture& f, std::function<QWidget*()> surface = nullptr)
        : stage(new PhoneStage(
              {model, model, model, model, model, model, model}, std::move(surface),
              [](const std::string&) {}, &window)) {
        stage->motionClock = f.clock();
        stage->resize(400, 800);
        window.resize(400, 800);
        window.show();
        settle();
    }
    QWidget window;
    PhoneStage* stage;
};

// A status card comes over the stage growing from 0.97 as it fades in, and leaves the same way.
TEST(PhoneStage, TheStatusCardGrowsInAndFadesOut) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    StageAlone shown(model, f);
    PhoneStage* stage = shown.stage;
    stage->statusMotion()->value().setClock(f.clock());
    ASSERT_FALSE(stage->statusCard()->isVisible()) << "live: no card";

    model.shownPhase = shell::ConnectionPhase::lost("gone");
    model.live.clear();
    model.changed();
    ASSERT_TRUE(stage->statusCard()->isVisible());
    QRect whole = QRect(0, 0, 400, 800).adjusted(24, 24, -24, -24);
    EXPECT_LT(stage->statusCard()->width(), whole.width()) << "grown from 0.97";
    EXPECT_EQ(stage->statusCard()->geometry().center(), whole.center());
    f.now += 1;
    stage->statusMotion()->value().step();
    EXPECT_EQ(stage->statusCard()->geometry(), whole);
    EXPECT_EQ(stage->statusCard()->graphicsEffect(), nullptr);

    model.shownPhase = shell::ConnectionPhase::live();
    model.live = {target.id};
    model.changed();
    EXPECT_TRUE(stage->statusCard()->isVisible()) << "fading out";
    f.now += 1;
    stage->statusMotion()->value().step();
    EXPECT_FALSE(stage->statusCard()->isVisible());
}

// Each change moves the stage on its own spring: the phase, taken-over input and a hovering drag on
// the quick one, a device going into its own window on the gentle one.
TEST(PhoneStage, EachChangeMovesOnTheSpringOfWhatChanged) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    StageAlone shown(model, f);
    PhoneStage* stage = shown.stage;
    for (WidgetMotion* motion : {stage->statusMotion(), stage->inputBoxMotion(), stage->dropMotion()}) {
        motion->value().setClock(f.clock());
    }
    auto after = [&](WidgetMotion* motion, double seconds) {
        f.now += seconds;
        motion->value().step();
        return motion->value().value();
    };
    auto rest = [&] {
        f.now += 2;
        for (WidgetMotion* motion : {stage->statusMotion(), stage->inputBoxMotion(), stage->dropMotion()}) {
            motion->value().step();
        }
    };
    const double quick = StageMotion::progress(StageMotion::quick, false, 0.1);
    const double gentle = StageMotion::progress(StageMotion::gentle, false, 0.1);

    model.takeovers.insert(target.id);
    model.changed();
    EXPECT_NEAR(after(stage->inputBoxMotion(), 0.1), quick, 1e-9) << "taken-over input";
    rest();

    model.popped.ids.insert(target.id);
    model.changed();
    ASSERT_EQ(stage->layers().status, StageLayers::Status::poppedOut);
    EXPECT_NEAR(after(stage->statusMotion(), 0.1), gentle, 1e-9) << "into its own window";
    rest();
    model.popped.ids.clear();
    model.changed();
    EXPECT_NEAR(after(stage->statusMotion(), 0.1), 1 - gentle, 1e-9) << "back on the stage";
    rest();

    model.shownPhase = shell::ConnectionPhase::lost("gone");
    model.live.clear();
    model.changed();
    EXPECT_NEAR(after(stage->statusMotion(), 0.1), quick, 1e-9) << "the phase";
    rest();

    model.panes().showsDeveloperTools.set(true);
    model.installing = "App.ipa";
    model.changed();
    ASSERT_TRUE(stage->layers().dropCard);
    EXPECT_NEAR(after(stage->dropMotion(), 0.1), quick, 1e-9) << "an install";
}

// A new picture fades in growing from 0.97 about the stage's centre while the one it replaces fades
// out where it stood, taking no input; the lost phase's dim rides on the same one opacity effect, so
// a picture coming in while the connection is lost never shows brighter than its dim.
TEST(PhoneStage, ANewPictureGrowsInOverTheOldOneWithTheLostDimInTheSameEffect) {
    MotionFixture f;
    FakeShellModel model;
    chooseLive(model, "iPhone 16");
    QWidget first;
    QWidget second;
    for (auto [surface, colour] : {std::pair{&first, Qt::darkBlue}, std::pair{&second, Qt::darkRed}}) {
        surface->setAutoFillBackground(true);
        surface->setPalette(QPalette(QColor(colour)));
    }
    QWidget* shown = nullptr;
    StageAlone alone(model, f, [&] { return shown; });
    PhoneStage* stage = alone.stage;
    const QRect whole(0, 0, 400, 800);
    auto opacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(stage->mount()->graphicsEffect());
        return effect == nullptr ? 1.0 : effect->opacity();
    };
    auto step = [&](double seconds) {
        f.now += seconds;
        stage->pictureMotion()->step();
        stage->dimMotion()->step();
        if (stage->leavingMotion() != nullptr) {
            stage->leavingMotion()->step();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    shown = &first;
    ++model.generation;
    model.changed();
    ASSERT_NE(stage->mount(), nullptr);
    EXPECT_EQ(stage->leavingPicture(), nullptr) << "nothing was there before";
    EXPECT_EQ(stage->mount()->geometry(), scaledAboutCentre(whole, 0.97));
    EXPECT_EQ(opacity(), 0);
    step(0.1);
    EXPECT_GT(opacity(), 0);
    EXPECT_LT(opacity(), 1);
    EXPECT_GT(stage->mount()->width(), scaledAboutCentre(whole, 0.97).width());
    EXPECT_EQ(stage->mount()->geometry().center(), whole.center());
    test::screenshot(*stage, QStringLiteral("stage-new-picture-entering"));
    step(1);
    EXPECT_EQ(stage->mount()->geometry(), whole);
    EXPECT_EQ(stage->mount()->graphicsEffect(), nullptr) << "a whole picture at rest draws plainly";

    model.shownPhase = shell::ConnectionPhase::lost("gone");
    model.live.clear();
    model.changed();
    step(0.05);
    EXPECT_LT(opacity(), 1) << "dimming with the quick spring";
    EXPECT_GT(opacity(), 0.45);
    step(1);
    EXPECT_DOUBLE_EQ(opacity(), 0.45);

    shown = &second;
    ++model.generation;
    model.changed();
    QPointer<QWidget> leaving = stage->leavingPicture();
    ASSERT_NE(leaving, nullptr);
    EXPECT_TRUE(leaving->isVisible());
    EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(leaving->geometry(), whole) << "it leaves from where it stood";
    EXPECT_EQ(stage->mount()->surface(), &second);
    step(0.1);
    EXPECT_GT(opacity(), 0);
    EXPECT_LT(opacity(), 0.45) << "coming in under the lost phase's dim";
    EXPECT_LT(leaving->width(), whole.width()) << "shrinking as it fades";
    step(1);
    EXPECT_DOUBLE_EQ(opacity(), 0.45);
    EXPECT_TRUE(leaving.isNull()) << "gone at rest";
    EXPECT_EQ(first.parentWidget(), nullptr) << "the old surface was let go, not kept";

    // Under reduced motion the picture only fades, linearly in 0.12 s.
    ReducedMotion::force(true);
    model.shownPhase = shell::ConnectionPhase::live();
    shown = &first;
    ++model.generation;
    model.changed();
    EXPECT_EQ(stage->mount()->geometry(), whole);
    step(0.06);
    EXPECT_NEAR(opacity(), 0.5, 1e-9);
    EXPECT_EQ(stage->mount()->geometry(), whole);
    step(0.1);
    EXPECT_EQ(stage->mount()->graphicsEffect(), nullptr);
}

// A popped-out device window on its own, its device live.
struct LiveDeviceWindow {
    explicit LiveDeviceWindow(FakeShellModel& model) : target(chooseOne(model, "iPhone 16")) {
        model.selected.reset();
        model.live = {target.id};
        view = std::make_unique<DeviceWindowView>(
            DeviceWindowView::Areas{model, model, model, model, model, model, model, model}, target.id,
            new QWidget);
        view->resize(420, 900);
        view->show();
        settle();
    }
    shell::DeviceTarget target;
    std::unique_ptr<DeviceWindowView> view;
};

// A device window's ended card grows in from 0.97 with the quick spring, centred, and is whole at rest.
TEST(DeviceWindowView, TheEndedCardGrowsInWithTheQuickSpring) {
    MotionFixture f;
    FakeShellModel model;
    LiveDeviceWindow shown(model);
    DeviceWindowView& view = *shown.view;
    view.cardMotion()->value().setClock(f.clock());
    ASSERT_FALSE(view.card()->isVisible());
    model.live.clear();
    model.changed();
    ASSERT_TRUE(view.card()->isVisible());
    QRect growing = view.card()->geometry();
    f.now += 0.1;
    view.cardMotion()->value().step();
    EXPECT_GT(view.card()->width(), growing.width());
    f.now += 0.3;
    view.cardMotion()->value().step();
    EXPECT_FALSE(view.cardMotion()->isMoving()) << "the quick spring rests within a third of a second";
    EXPECT_LE((view.card()->geometry().center() - growing.center()).manhattanLength(), 1)
        << "about its centre";
    EXPECT_EQ(view.card()->graphicsEffect(), nullptr);
}

// The device window's picture dims to 0.45 when the device stops being live and brightens again
// when it is back, with the quick spring (linear 0.12 s under reduced motion), not at once.
TEST(DeviceWindowView, ThePictureDimsAndBrightensWithTheQuickSpring) {
    MotionFixture f;
    FakeShellModel model;
    LiveDeviceWindow shown(model);
    DeviceWindowView& view = *shown.view;
    view.dimMotion()->setClock(f.clock());
    auto opacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.mount()->graphicsEffect());
        return effect != nullptr ? effect->opacity() : 1.0;
    };
    auto step = [&](double seconds) {
        f.now += seconds;
        view.dimMotion()->step();
    };
    double quickRest = quickSpringRest();
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ReducedMotion::force(reduced);
        model.live.clear();
        model.changed();
        EXPECT_EQ(opacity(), 1) << "not dimmed at once";
        step(0.06);
        double dimming = opacity();
        if (reduced) {
            EXPECT_NEAR(dimming, 0.725, 1e-6) << "linear, half way";
        } else {
            EXPECT_LT(dimming, 1);
            EXPECT_GT(dimming, 0.45);
        }
        step(reduced ? 0.06 : quickRest - 0.06);
        EXPECT_FALSE(view.dimMotion()->isMoving()) << "at rest on the quick spring";
        EXPECT_DOUBLE_EQ(opacity(), 0.45);

        model.live = {shown.target.id};
        model.changed();
        EXPECT_DOUBLE_EQ(opacity(), 0.45) << "not brightened at once";
        step(0.06);
        EXPECT_GT(opacity(), 0.45);
        step(1);
        EXPECT_EQ(view.mount()->graphicsEffect(), nullptr) << "whole again, without an effect";
    }
}

// The footer alone in a window, its items moving on the test's clock.
struct FooterWindow {
    FooterWindow(FakeShellModel& model, MotionFixture& f)
        : f(f), footer(new StageFooter({model, model, model, model, model, model, model}, &window)) {
        footer->motionClock = f.clock();
        footer->setGeometry(0, 0, 600, 40);
        window.resize(600, 40);
        window.show();
        settle();
    }
    // Moves the clock on and everything in the footer with it.
    void step(double seconds) {
        f.now += seconds;
        for (MotionValue* motion : footer->motions()) {
            motion->step();
        }
        settle();
    }
    MotionFixture& f;
    QWidget window;
    StageFooter* footer;
};

// The footer's message drops in from above while it fades in; when it is replaced by the URL field it
// fades out where it stood and is gone at rest, and the field rises from below.
TEST(StageFooter, AMessageDropsInAndFadesOutWhereItStoodWhenTheFieldComes) {
    MotionFixture f;
    FakeShellModel model;
    FooterWindow shown(model, f);
    StageFooter* footer = shown.footer;

    model.noticeText = "Screenshot saved to Pictures";
    model.changed();
    settle();
    QPointer<QWidget> notice = footer->rightItem();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(notice->graphicsEffect());
    ASSERT_NE(effect, nullptr) << "fading in";
    EXPECT_EQ(effect->opacity(), 0);
    shown.step(0.08);
    int partWay = notice->y();
    shown.step(1);
    EXPECT_LT(partWay, notice->y()) << "it came down from above";
    EXPECT_EQ(notice->graphicsEffect(), nullptr);
    QRect resting = notice->geometry();

    model.urlEntry = true;
    model.changed();
    settle();
    QPointer<QWidget> field = footer->rightItem();
    ASSERT_NE(field, notice);
    EXPECT_TRUE(notice->isVisible()) << "on its way out";
    shown.step(0.08);
    ASSERT_TRUE(notice);
    EXPECT_LT(notice->y(), resting.y()) << "back towards the top edge";
    int fieldPartWay = field->y();
    shown.step(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull()) << "gone once faded";
    EXPECT_TRUE(field->isVisible());
    EXPECT_GT(fieldPartWay, field->y()) << "the field rose from below";
    EXPECT_EQ(field->graphicsEffect(), nullptr);
}

// The agent's pill grows in from 0.9 with the quick spring; under reduced motion it only fades.
TEST(StageFooter, TheAgentsPillGrowsInAndOnlyFadesUnderReducedMotion) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    FooterWindow shown(model, f);
    StageFooter* footer = shown.footer;
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ReducedMotion::force(reduced);
        model.activities[target.id] = shell::AgentActivity{target.id, std::nullopt, "agent", "typing"};
        model.changed();
        settle();
        QWidget* pill = footer->leftItem();
        ASSERT_NE(pill, nullptr);
        ASSERT_EQ(footer->motions().size(), 1U);
        MotionValue* motion = footer->motions().front();
        f.now += 0.03;
        motion->step();
        int growing = pill->width();
        f.now += 0.4;
        motion->step();
        EXPECT_FALSE(motion->isMoving()) << "the quick spring or 0.12 s";
        settle();
        if (reduced) {
            EXPECT_EQ(growing, pill->width()) << "only fading";
        } else {
            EXPECT_LT(growing, pill->width()) << "grown from 0.9";
        }
        EXPECT_EQ(pill->graphicsEffect(), nullptr);
        model.activities.clear();
        model.changed();
        f.now += 1;
        for (MotionValue* leaving : footer->motions()) {
            leaving->step();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(footer->motions().empty());
    }
}

// The pill names who drives which device and its lease's newest call; a finished call changes only
// that line, which cross-fades in the pill that stays.
TEST(StageFooter, ThePillNamesTheDriverAndCrossFadesItsCallLineInPlace) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    FooterWindow shown(model, f);
    StageFooter* footer = shown.footer;
    model.activities[target.id] = shell::AgentActivity{target.id, "L1", "Codex", "device_tap"};
    model.calls[target.id] = shell::AgentCall{.tool = "device_tap", .duration = std::nullopt, .id = "c1"};
    model.changed();
    shown.step(2);
    QPointer<AgentPillView> pill = dynamic_cast<AgentPillView*>(footer->leftItem());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->titleLabel()->text(), QStringLiteral("Codex controls iPhone 16"));
    EXPECT_EQ(pill->accessibleName(), QStringLiteral("Codex is controlling iPhone 16"));
    EXPECT_EQ(pill->callLabel()->text(), QString::fromUtf8("device_tap \u00b7 Running"));

    model.calls[target.id].duration = 0.3;
    model.changed();
    settle();
    ASSERT_EQ(footer->leftItem(), pill.data()) << "the same pill, not one made anew";
    EXPECT_TRUE(footer->motions().empty()) << "it neither leaves nor comes";
    EXPECT_EQ(pill->callLabel()->text(), QString::fromUtf8("device_tap \u00b7 Completed"));
    EXPECT_TRUE(pill->callFade().isMoving()) << "the new line fades in";
    const QObjectList children = pill->children();
    EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](QObject* child) {
        return dynamic_cast<FadingPicture*>(child) != nullptr;
    })) << "over the old one fading out";
    pill->callFade().finish();
    EXPECT_EQ(pill->callLabel()->graphicsEffect(), nullptr);

    pill->takeBackButton()->click();
    EXPECT_TRUE(model.logged("stopAgent " + target.id));
}

// The recent-action badge grows in from 0.9 as it fades in and, five seconds after its call ended,
// leaves the same way.
TEST(StageFooter, TheRecentActionBadgeComesAndGoesWithItsFiveSeconds) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    FooterWindow shown(model, f);
    StageFooter* footer = shown.footer;
    model.calls[target.id] = shell::AgentCall{
        .tool = "device_tap", .duration = 0.4, .id = "c1", .started = std::chrono::system_clock::now()};
    model.changed();
    settle();
    QPointer<AgentRecentCallBadge> badge = dynamic_cast<AgentRecentCallBadge*>(footer->leftItem());
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->textLabel()->text(), QString::fromUtf8("Agent \u00b7 Tap"));
    EXPECT_EQ(badge->toolTip(), QStringLiteral("Last agent action on iPhone 16: device_tap, complete"));
    ASSERT_EQ(footer->motions().size(), 1U);
    shown.step(0.03);
    int growing = badge->width();
    shown.step(1);
    int full = badge->width();
    EXPECT_LT(growing, full) << "grown from 0.9";

    // Its time comes now rather than in five seconds.
    badge->findChild<QTimer*>()->start(0);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         footer->leftItem() != nullptr && std::chrono::steady_clock::now() < until;) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(footer->leftItem(), nullptr);
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isVisible()) << "on its way out";
    ASSERT_EQ(footer->motions().size(), 1U);
    shown.step(0.08);
    EXPECT_LT(badge->width(), full) << "shrinking back towards 0.9";
    shown.step(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(badge.isNull()) << "gone once faded";

    model.changed();
    settle();
    EXPECT_EQ(footer->leftItem(), nullptr) << "the same call does not come back";
}

// What stays in the footer beside a change slides to its new place instead of jumping there: the
// agent's pill moves aside on the gentle spring as a message comes, and the message moves back to the
// centre on the quick one when the agent lets go; under reduced motion both take a linear 0.12 s.
TEST(StageFooter, WhatStaysBesideAChangeSlidesToItsNewPlaceOnTheChangesSpring) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    FooterWindow shown(model, f);
    StageFooter* footer = shown.footer;
    auto change = [&](const std::function<void()>& edit) {
        edit();
        model.changed();
        settle();
    };
    double quickRest = quickSpringRest();
    ASSERT_FALSE(StageMotion::finished(StageMotion::gentle, false, quickRest));
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ReducedMotion::force(reduced);
        double partWayTime = reduced ? 0.06 : 0.08;
        change([&] {
            model.noticeText.reset();
            model.activities[target.id] = shell::AgentActivity{target.id, std::nullopt, "agent", "typing"};
        });
        shown.step(2);
        QPointer<QWidget> pill = footer->leftItem();
        ASSERT_NE(pill, nullptr);
        int alone = pill->x();

        change([&] { model.noticeText = "Screenshot saved to Pictures"; });
        EXPECT_EQ(pill->x(), alone) << "not yet moved, though the row has a new place for it";
        shown.step(partWayTime);
        int partWay = pill->x();
        shown.step(1);
        int aside = pill->x();
        EXPECT_LT(aside, alone) << "moved aside for the message";
        EXPECT_LT(partWay, alone);
        EXPECT_GT(partWay, aside);
        if (reduced) {
            EXPECT_NEAR(partWay, (alone + aside) / 2.0, 2) << "linear, half way at 0.06 s";
        }
        EXPECT_TRUE(footer->motions().empty());

        QWidget* message = footer->rightItem();
        int beside = message->x();
        change([&] { model.activities.clear(); });
        EXPECT_EQ(message->x(), beside);
        shown.step(partWayTime);
        int messagePartWay = message->x();
        shown.step(reduced ? 0.07 : quickRest - partWayTime);
        EXPECT_TRUE(footer->motions().empty()) << "at rest on the quick spring";
        int centred = message->x();
        EXPECT_NEAR(message->geometry().center().x(), footer->width() / 2, 1);
        EXPECT_LT(messagePartWay, beside);
        EXPECT_GT(messagePartWay, centred);
        EXPECT_TRUE(pill.isNull() || !pill->isVisible()) << "the pill has gone";
    }
}

// The welcome card's crash notice opens to its height as it fades in on the gentle spring, moving the
// rows under it, and closes the same way; under reduced motion in 0.12 s.
TEST(WelcomeView, TheCrashNoticeOpensAndClosesMovingTheRowsBelow) {
    MotionFixture f;
    FakeShellModel model;
    WelcomeView view(model, model, model, model);
    view.resize(700, 600);
    view.show();
    settle();
    WidgetMotion* motion = view.crashNoticeMotion();
    motion->value().setClock(f.clock());
    int hintAlone = view.hint()->y();

    model.crashPending = true;
    model.changed();
    settle();
    ASSERT_TRUE(view.crashNotice()->isVisible());
    f.now += 0.1;
    motion->value().step();
    settle();
    EXPECT_NEAR(motion->value().value(), StageMotion::progress(StageMotion::gentle, false, 0.1), 1e-9);
    int partOpen = view.crashNotice()->height();
    int hintMoving = view.hint()->y();
    f.now += 1;
    motion->value().step();
    settle();
    EXPECT_LT(partOpen, view.crashNotice()->height()) << "it opens to its height";
    EXPECT_EQ(view.crashNotice()->graphicsEffect(), nullptr);
    EXPECT_NE(hintMoving, view.hint()->y()) << "the hint moves on while the notice opens";
    EXPECT_NE(hintAlone, view.hint()->y());

    ReducedMotion::force(true);
    model.crashPending = false;
    model.changed();
    EXPECT_TRUE(view.crashNotice()->isVisible()) << "on its way out";
    f.now += 0.06;
    motion->value().step();
    EXPECT_NEAR(motion->look().opacity, 0.5, 1e-9) << "linear 0.12 s";
    f.now += 0.06;
    motion->value().step();
    settle();
    EXPECT_FALSE(view.crashNotice()->isVisible()) << "absent, not empty";
    EXPECT_EQ(view.hint()->y(), hintAlone);
}

// A live device in the full window, 1400 x 900.
struct FullWindow {
    explicit FullWindow(FakeShellModel& model)
        : root(
              model, [] { return nullptr; }, [](const std::string&) {}) {
        chooseLive(model, "iPhone 16");
        model.changed();
        root.resize(1400, 900);
        root.setMode(WindowMode::full);
        root.show();
        settle();
    }
    RootView root;
};

// The full window's tool column moves to a newly chosen width with the gentle spring, and is there
// at once under reduced motion.
TEST(RootView, TheToolColumnMovesToItsNewWidthAndJumpsUnderReducedMotion) {
    MotionFixture f;
    FakeShellModel model;
    FullWindow full(model);
    RootView& root = full.root;
    root.toolWidthMotion()->setClock(f.clock());
    model.panes().open(PaneGroup::agents);
    settle();
    ToolColumnView* tools = root.toolColumn();
    ASSERT_EQ(tools->width(), 320);
    int right = tools->geometry().right();

    tools->widthButton()->click();
    EXPECT_EQ(tools->width(), 320) << "on its way";
    f.now += 0.1;
    root.toolWidthMotion()->step();
    EXPECT_GT(tools->width(), 320);
    EXPECT_LT(tools->width(), 480);
    EXPECT_EQ(tools->geometry().right(), right) << "it grows from the window's edge";
    f.now += 1;
    root.toolWidthMotion()->step();
    EXPECT_EQ(tools->width(), 480);

    ReducedMotion::force(true);
    tools->widthButton()->click();
    EXPECT_EQ(tools->width(), 320) << "at once";
    EXPECT_FALSE(root.toolWidthMotion()->isMoving());
}

// A row of the tool list takes its hover fill on the quick spring and lets it go the same way.
TEST(ToolColumnView, ARowsHoverFillFadesInAndOutOnTheQuickSpring) {
    MotionFixture f;
    FakeShellModel model;
    FullWindow full(model);
    RootView& root = full.root;
    ToolColumnView* tools = root.toolColumn();
    std::optional<QRect> agents = tools->rowRect(PaneGroup::agents);
    ASSERT_TRUE(agents.has_value());
    MotionValue& fill = tools->hoverMotion(PaneGroup::agents);
    fill.setClock(f.clock());
    const double quick = StageMotion::progress(StageMotion::quick, false, 0.1);

    QTest::mouseMove(tools, agents->center());
    EXPECT_EQ(fill.target(), 1);
    f.now += 0.1;
    fill.step();
    EXPECT_NEAR(fill.value(), quick, 1e-9);
    f.now += 1;
    fill.step();
    EXPECT_EQ(fill.value(), 1);

    QEvent left(QEvent::Leave);
    QApplication::sendEvent(tools, &left);
    f.now += 0.1;
    fill.step();
    EXPECT_NEAR(fill.value(), 1 - quick, 1e-9);
}

// A change of window mode cross-fades with the gentle spring (linear 0.12 s under reduced motion):
// the old layout lies over the new one, taking no input, and fades out as the new one fades in; then
// it goes and the view is whole again.
TEST(RootView, AModeChangeCrossFadesTheOldLayoutOutAndTheNewOneIn) {
    MotionFixture f;
    FakeShellModel model;
    chooseLive(model, "iPhone 16");
    QWidget window;
    auto* root = new RootView(
        model, [] { return nullptr; }, [](const std::string&) {}, &window);
    root->motionClock = f.clock();
    window.resize(1400, 920);
    root->setGeometry(0, 20, 1400, 900);
    window.show();
    settle();
    auto rootOpacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(root->graphicsEffect());
        return effect != nullptr ? effect->opacity() : 1.0;
    };
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ReducedMotion::force(reduced);
        root->setMode(reduced ? WindowMode::compact : WindowMode::full);
        QPointer<QWidget> fade = root->modeFade();
        ASSERT_NE(fade, nullptr);
        EXPECT_TRUE(fade->isVisible());
        EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(fade->parentWidget(), &window) << "beside the view, out of its own fade";
        EXPECT_EQ(fade->geometry(), root->geometry());
        EXPECT_EQ(root->toolColumn()->isVisible(), !reduced) << "the new layout is there beneath it";
        EXPECT_EQ(rootOpacity(), 0) << "the new layout starts unseen";
        f.now += 0.06;
        root->modeFadeMotion()->step();
        double part = root->modeFadeMotion()->value();
        if (reduced) {
            EXPECT_NEAR(part, 0.5, 1e-9);
        } else {
            EXPECT_GT(part, 0);
            EXPECT_LT(part, 1);
            test::screenshot(window, QStringLiteral("mode-change-crossfade"));
        }
        EXPECT_NEAR(rootOpacity(), 1 - part, 1e-9) << "the new layout comes in as the old one goes";
        f.now += 1;
        root->modeFadeMotion()->step();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(fade.isNull()) << "gone once faded";
        EXPECT_EQ(root->graphicsEffect(), nullptr) << "whole, without an effect";
    }
    root->setMode(WindowMode::compact);
    EXPECT_EQ(root->modeFade(), nullptr) << "no change, no fade";

    // A change while the last one still fades starts afresh from the layout on screen.
    root->setMode(WindowMode::full);
    root->setMode(WindowMode::compact);
    EXPECT_EQ(rootOpacity(), 0);
    QPointer<QWidget> fade = root->modeFade();
    delete root;
    EXPECT_TRUE(fade.isNull()) << "the view takes its old picture with it";
}

// An agent's grant prompt drops in from the top edge as it fades in; once answered it leaves
// towards the top where it stood and is gone at rest.
TEST(PhoneStage, TheGrantPromptDropsInAndLeavesTowardsTheTop) {
    MotionFixture f;
    FakeShellModel model;
    shell::DeviceTarget target = chooseLive(model, "iPhone 16");
    StageAlone shown(model, f);
    PhoneStage* stage = shown.stage;
    model.prompts = {shell::GrantRequest{"g1", target.id, "agent"}};
    model.changed();
    QPointer<QWidget> prompt = stage->prompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->y(), 16 - 40) << "from above its place";
    f.now += 1;
    stage->promptMotion()->value().step();
    EXPECT_EQ(prompt->y(), 16);
    EXPECT_EQ(prompt->graphicsEffect(), nullptr);

    WidgetMotion* leaving = stage->promptMotion();
    model.answer(model.prompts.front(), true);
    EXPECT_EQ(stage->prompt(), nullptr);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isVisible()) << "on its way out";
    f.now += 0.1;
    leaving->value().step();
    EXPECT_LT(prompt->y(), 16) << "towards the top edge";
    f.now += 1;
    leaving->value().step();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(prompt.isNull()) << "gone at rest";
}

} // namespace
} // namespace obrisk
