// The kit's motion on widgets, on a clock the tests move: a value following its spring, a widget
// fading and sliding in and out, and a tool button's hover and press.

#include "App/Kit/WidgetMotion.h"

#include "App/Kit/MotionFixture.h"
#include "App/Kit/PinchGuideView.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::MotionFixture;
using test::settle;

TEST(MotionValue, FollowsTheSpringOnTheClockAndStopsAtItsTarget) {
    MotionFixture f;
    MotionValue value(StageMotion::gentle, 0);
    value.setClock(f.clock());
    int changes = 0;
    value.onChange = [&](double) { ++changes; };
    value.setTarget(1);
    EXPECT_TRUE(value.isMoving());
    EXPECT_EQ(value.value(), 0);
    f.now += 0.1;
    value.step();
    EXPECT_NEAR(value.value(), StageMotion::progress(StageMotion::gentle, false, 0.1), 1e-9);
    // Turned back half way: it heads down from where it is.
    double mid = value.value();
    value.setTarget(0);
    f.now += 0.05;
    value.step();
    EXPECT_LT(value.value(), mid);
    EXPECT_GT(value.value(), 0);
    f.now += 0.5;
    value.step();
    EXPECT_FALSE(value.isMoving());
    EXPECT_EQ(value.value(), 0);
    EXPECT_GE(changes, 3);

    ReducedMotion::force(true);
    value.setTarget(1);
    f.now += 0.06;
    value.step();
    EXPECT_NEAR(value.value(), 0.5, 1e-9) << "linear 0.12 s";
    f.now += 0.06;
    value.step();
    EXPECT_EQ(value.value(), 1);
    EXPECT_FALSE(value.isMoving());
}

TEST(WidgetMotion, AWidgetFadesOutThenHidesAndFadesInWithoutAnEffectLeft) {
    MotionFixture f;
    QWidget window;
    auto* child = new QWidget(&window);
    window.resize(200, 200);
    window.show();
    settle();
    WidgetMotion motion(child, StageMotion::gentle, StageMotion::fromTop(52));
    motion.value().setClock(f.clock());
    motion.setShown(false);
    EXPECT_TRUE(child->isVisible()) << "it fades before it goes";
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(child->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    f.now += 0.1;
    motion.value().step();
    EXPECT_LT(effect->opacity(), 1);
    EXPECT_LT(motion.look().offset, 0) << "it slides towards its top edge";
    f.now += 1;
    motion.value().step();
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(child->graphicsEffect(), nullptr);

    motion.setShown(true);
    EXPECT_TRUE(child->isVisible());
    EXPECT_DOUBLE_EQ(motion.look().offset, -52) << "entering from the top edge";
    f.now += 1;
    motion.value().step();
    EXPECT_EQ(motion.look(), (StageMotion::Look{1, 1, 0}));
    EXPECT_EQ(child->graphicsEffect(), nullptr);

    // Reduced motion: a plain fade.
    ReducedMotion::force(true);
    motion.setShown(false);
    EXPECT_EQ(motion.look().offset, 0);
    f.now += 0.12;
    motion.value().step();
    EXPECT_FALSE(child->isVisible());
}

// The stage's status card fades out over the picture that has just come: a click on it meanwhile
// reaches the picture, as the person sees it, instead of the leaving card. Back on its way in it takes
// clicks again, and a card that never took them (a drop card) keeps passing them.
TEST(WidgetMotion, ACardOnItsWayOutLetsClicksThroughToWhatItUncovers) {
    MotionFixture f;
    QWidget window;
    window.resize(240, 240);
    auto* picture = new QWidget(&window);
    picture->setGeometry(0, 0, 240, 240);
    auto* card = new QLabel(QStringLiteral("Connecting"), &window);
    card->setGeometry(20, 20, 200, 60);
    auto* drop = new QLabel(QStringLiteral("Drop"), &window);
    drop->setGeometry(20, 120, 200, 60);
    drop->setAttribute(Qt::WA_TransparentForMouseEvents);
    window.show();
    settle();
    const QPoint onCard = card->geometry().center();
    ASSERT_EQ(window.childAt(onCard), card);
    WidgetMotion motion(card, StageMotion::gentle, StageMotion::fade);
    WidgetMotion dropMotion(drop, StageMotion::gentle, StageMotion::fade);
    motion.value().setClock(f.clock());
    dropMotion.value().setClock(f.clock());

    motion.setShown(false);
    dropMotion.setShown(false);
    f.now += 0.05;
    motion.value().step();
    ASSERT_TRUE(card->isVisible() && motion.isMoving()) << "still fading";
    EXPECT_EQ(window.childAt(onCard), picture);

    // Turned back before it is gone, and again after: each time it comes in it takes clicks.
    motion.setShown(true);
    EXPECT_EQ(window.childAt(onCard), card);
    auto toRest = [&](bool shown) {
        motion.setShown(shown);
        dropMotion.setShown(shown);
        f.now += 1;
        motion.value().step();
        dropMotion.value().step();
    };
    toRest(false);
    EXPECT_FALSE(card->isVisible());
    toRest(true);
    EXPECT_EQ(window.childAt(onCard), card);
    EXPECT_TRUE(drop->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(window.childAt(drop->geometry().center()), picture);
}

// A card fading inside a fading layer (the stage's status card as the picture comes, say): both
// are drawn on every frame, without a painter the toolkit refuses.
TEST(WidgetMotion, AFadeInsideAFadeDrawsWithoutAPainterWarning) {
    MotionFixture f;
    QWidget window;
    window.resize(240, 240);
    auto* layer = new QWidget(&window);
    layer->setGeometry(0, 0, 240, 240);
    auto* card = new QLabel(QStringLiteral("Connecting"), layer);
    card->setGeometry(20, 20, 200, 60);
    auto* dimmed = new QLabel(QStringLiteral("Picture"), card);
    window.show();
    settle();
    test::ToolkitMessages warnings({"QPainter"});
    setOpacity(dimmed, 0.5); // an effect of its own that stays, as a dimmed picture's does
    WidgetMotion outer(layer, StageMotion::gentle, StageMotion::fade);
    WidgetMotion inner(card, StageMotion::gentle, StageMotion::fade);
    outer.value().setClock(f.clock());
    inner.value().setClock(f.clock());
    inner.setShown(false);
    outer.setShown(false);
    // Its first frame, still opaque: the toolkit then draws the layer straight into the window's
    // picture, children and their effects with it.
    window.repaint();
    for (int frame = 0; frame < 4; ++frame) {
        f.now += 0.05;
        outer.value().step();
        inner.value().step();
        window.repaint();
        window.grab();
    }
    EXPECT_TRUE(warnings.kept().empty()) << warnings.kept().front();
    ASSERT_NE(layer->graphicsEffect(), nullptr) << "the outer fade is still under way";
    f.now += 2;
    outer.value().step();
    inner.value().step();
    EXPECT_EQ(layer->graphicsEffect(), nullptr);
    ASSERT_NE(dimmed->graphicsEffect(), nullptr);
    EXPECT_TRUE(dimmed->graphicsEffect()->isEnabled()) << "an inner effect draws again once the fades end";
}

TEST(ToolButton, HoverAndPressFillsComeWithTheQuickSpringAndAPressShrinksTheButton) {
    MotionFixture f;
    QWidget window;
    auto* button = new ToolButton(
        ToolButtonState{.title = "Home", .symbol = "house"}, [] {}, &window);
    button->feedbackMotion().setClock(f.clock());
    window.show();
    settle();
    EXPECT_EQ(button->shownFill().alpha(), 0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->shownFill().alpha(), 0) << "the fill is on its way, not there";
    f.now += 0.05;
    button->feedbackMotion().step();
    int part = button->shownFill().alpha();
    EXPECT_GT(part, 0);
    EXPECT_LT(part, ShellStyle::hoverFill().alpha());
    f.now += 0.5;
    button->feedbackMotion().step();
    EXPECT_EQ(button->shownFill(), ShellStyle::hoverFill());

    button->setDown(true);
    emit button->pressed();
    f.now += 0.5;
    button->feedbackMotion().step();
    EXPECT_EQ(button->shownFill(), ShellStyle::pressFill());
    EXPECT_DOUBLE_EQ(button->shownScale(), 0.96);
    button->setDown(false);
    emit button->released();
    ReducedMotion::force(true);
    button->setDown(true);
    emit button->pressed();
    f.now += 0.5;
    button->feedbackMotion().step();
    EXPECT_DOUBLE_EQ(button->shownScale(), 1) << "no shrinking under reduced motion";
}

TEST(PinchGuideView, FadesOnTheSnappySpringAndEmptiesAtOnceWhenHidden) {
    MotionFixture f;
    PinchGuideView guide;
    guide.fade().setClock(f.clock());
    Spring snappy = Spring::withConstants(320, 30);
    PinchGuideView::Fingers fingers{{0.3, 0.4}, {0.7, 0.6}};

    guide.show(fingers);
    f.now += 0.03;
    guide.fade().step();
    EXPECT_NEAR(guide.opacity(), snappy.progress(0.03), 1e-9);
    // Moving the fingers while shown only moves the circles: the fade goes on undisturbed.
    guide.show(PinchGuideView::Fingers{{0.4, 0.4}, {0.6, 0.6}});
    f.now += 0.03;
    guide.fade().step();
    EXPECT_NEAR(guide.opacity(), snappy.progress(0.06), 1e-9);
    f.now += 2;
    guide.fade().step();
    EXPECT_EQ(guide.opacity(), 1);

    guide.show(std::nullopt);
    EXPECT_FALSE(guide.fingers().has_value()) << "the drawing empties before the fade ends";
    f.now += 0.03;
    guide.fade().step();
    EXPECT_NEAR(guide.opacity(), 1 - snappy.progress(0.03), 1e-9);

    ReducedMotion::force(true);
    f.now += 2;
    guide.fade().step();
    guide.show(fingers);
    f.now += 0.06;
    guide.fade().step();
    EXPECT_NEAR(guide.opacity(), 0.5, 1e-9) << "linear 0.12 s";
}

} // namespace
} // namespace obrisk
