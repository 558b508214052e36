#include "App/Kit/Look/Spring.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/PaneGeometry.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneGroupContent.h"
#include "App/Panes/Views/PaneInteractionMonitor.h"
#include "App/Panes/Views/PaneRailView.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Panes/Views/PaneStackView.h"
#include "App/Panes/Views/PaneTabBar.h"
#include "App/Shell/Views/FullGroupPane.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

// The stage behind the cards: a plain background with a phone-shaped block in the middle, which
// counts the presses and wheel turns that reach it.
class FakeStage : public QWidget {
public:
    int presses = 0;
    int wheels = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ShellStyle::underPageBackground());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(30, 30, 34));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(320, 70, 360, 640), 48, 48);
    }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
};

struct PaneViews : ::testing::Test {
    QApplication& app = qtApplication(); // before any widget
    MemorySettings settings;
    std::unique_ptr<PaneStore> store = std::make_unique<PaneStore>(&settings);
    FakeStage stage;
    PaneStackView* stack = nullptr;
    std::vector<ToolPanel> deactivated;

    PaneViews() {
        stage.resize(1000, 800);
        store->hasLiveDevice.set(true);
        store->phoneFrame.set(ShellRect{320, 70, 360, 640});
        store->onDeactivate = [this](ToolPanel panel) { deactivated.push_back(panel); };
        stack = new PaneStackView(*store, &stage, nullptr, nullptr);
        stage.show();
        settle();
    }
    QPoint centreOf(const QWidget* w) const { return w->mapTo(&stage, w->rect().center()); }
    // A pointer event at `at` on the stage, wherever `target` has moved meanwhile.
    void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QPointF global = stage.mapToGlobal(QPointF(at));
        QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
};

TEST_F(PaneViews, ThreeCardsAndTheRailBesideThePicture) {
    store->open(ToolPanel::logs);
    store->open(ToolPanel::state);
    store->open(ToolPanel::agents);
    store->collapse(PaneGroup::device);
    settle();
    ShellRect column = store->columns().columnFrames().at(PaneSide::right);
    EXPECT_EQ(column, (ShellRect{694, 100, 290, 608})) << "8 right of the picture, raised to its slot";
    PaneCardView* debug = stack->card(PaneGroup::debug);
    PaneCardView* device = stack->card(PaneGroup::device);
    PaneCardView* agents = stack->card(PaneGroup::agents);
    ASSERT_TRUE(debug && device && agents);
    EXPECT_EQ(device->height(), 36) << "collapsed to its header";
    EXPECT_EQ(debug->geometry().top(), 100);
    EXPECT_EQ(device->geometry().top(), debug->geometry().bottom() + 1 + 8);
    EXPECT_LE(agents->geometry().bottom(), 708);
    EXPECT_EQ(agents->panelWidget()->objectName(), QString()) << "a panel without a view: its empty state";
    PaneRailView* rail = stack->rail();
    ASSERT_TRUE(rail->isVisible());
    EXPECT_EQ(rail->geometry(), QRect(694, 56, 290, 36));
    EXPECT_TRUE(rail->button(PaneGroup::debug)->state().active);
    EXPECT_EQ(rail->button(PaneGroup::debug)->accessibleDescription(), "Open");
    EXPECT_TRUE(rail->hiddenGroups().empty());
    test::screenshot(stage, QStringLiteral("pane-compact-three-cards"));
}

TEST_F(PaneViews, TheRailFadesWithItsColumnAndGlidesAfterItOrStandsThereAtOnceUnderReducedMotion) {
    store->open(PaneGroup::build);
    settle();
    PaneRailView* rail = stack->rail();
    ASSERT_TRUE(rail->isVisible());
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        // A wider picture pushes the right column, and the rail over it, to the right.
        const QRect before = rail->geometry();
        store->phoneFrame.set(ShellRect{300, 70, 420, 640});
        const QRect target = rail->target();
        ASSERT_EQ(target.top(), before.top());
        ASSERT_GT(target.left(), before.left());
        EXPECT_EQ(rail->pos(), reduced ? target.topLeft() : before.topLeft());
        ASSERT_TRUE(test::settleMotions(*rail));
        ASSERT_EQ(rail->geometry(), target);

        // The columns leave the stage and come back: the rail fades out, then in.
        stack->setShown(false);
        EXPECT_TRUE(rail->isVisible()) << "it fades before it goes";
        ASSERT_TRUE(test::settleUntil([&] { return rail->isHidden(); }));
        stack->setShown(true);
        EXPECT_TRUE(rail->isVisible());
        EXPECT_NE(rail->graphicsEffect(), nullptr) << "it comes in from nothing";
        EXPECT_EQ(rail->geometry(), target) << "where its column is";
        ASSERT_TRUE(test::settleUntil([&] { return rail->graphicsEffect() == nullptr; }));
        store->phoneFrame.set(ShellRect{320, 70, 360, 640});
        ASSERT_TRUE(test::settleUntil([&] { return rail->geometry() == before; }));
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, TheDeviceListFadesInAndOutAboveTheLeftColumnAsTheDevicesButtonAsks) {
    auto* list = new QLabel(QStringLiteral("Devices"), &stage);
    list->setFixedHeight(120);
    bool shows = true;
    stack->setDeviceList(list, [&shows] { return shows; });
    store->open(PaneGroup::build);
    store->move(PaneGroup::build, 0, PaneSide::left);
    settle();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(store->columns().columnFrames().at(PaneSide::left).y, 56 + 120 + 8)
        << "the cards start under it";
    // A widened column keeps the list at its own width, its right edge 8 inside the cards'.
    for (double width : {290.0, 420.0}) {
        store->setWidth(width, PaneSide::left);
        stack->refresh();
        const ShellRect column = store->columns().columnFrames().at(PaneSide::left);
        EXPECT_EQ(list->width(), 290) << width;
        EXPECT_EQ(list->geometry().right() + 1, std::lround(column.x + column.width - 8)) << width;
    }
    store->setWidth(290, PaneSide::left);
    stack->refresh();
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        shows = false;
        stack->refresh();
        EXPECT_EQ(store->columns().columnFrames().at(PaneSide::left).y, 56) << "the cards move up at once";
        EXPECT_TRUE(list->isVisible()) << "while the list fades out";
        EXPECT_NE(list->graphicsEffect(), nullptr);
        ASSERT_TRUE(test::settleUntil([&] { return list->isHidden(); }));
        shows = true;
        stack->refresh();
        EXPECT_TRUE(list->isVisible());
        EXPECT_NE(list->graphicsEffect(), nullptr) << "it comes in from nothing";
        ASSERT_TRUE(test::settleUntil([&] { return list->graphicsEffect() == nullptr; }));
        EXPECT_EQ(store->columns().columnFrames().at(PaneSide::left).y, 56 + 120 + 8);
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, RailButtonsGlideToTheirNewSlotsAsAGroupComesAndTheNewOneFadesIn) {
    PaneRailView* rail = stack->rail();
    ASSERT_TRUE(rail->isVisible());
    ASSERT_FALSE(rail->button(PaneGroup::performance)->isVisible()) << "no tunable device yet";
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        ToolButton* apps = rail->button(PaneGroup::apps);
        ToolButton* performance = rail->button(PaneGroup::performance);
        const QPoint before = apps->pos();
        // Performance takes the slot before Apps: the buttons after it share the rail anew.
        store->hasTunableDevice.set(true);
        const QRect target = rail->buttonTarget(PaneGroup::apps);
        ASSERT_NE(target.topLeft(), before);
        EXPECT_EQ(apps->pos(), reduced ? target.topLeft() : before) << "it glides unless reduced";
        EXPECT_TRUE(performance->isVisible());
        EXPECT_NE(performance->graphicsEffect(), nullptr) << "the new button fades in";
        EXPECT_EQ(performance->geometry(), rail->buttonTarget(PaneGroup::performance)) << "in its own slot";
        ASSERT_TRUE(
            test::settleUntil([&] { return apps->geometry() == target && !performance->graphicsEffect(); }));
        store->hasTunableDevice.set(false);
        EXPECT_TRUE(performance->isVisible()) << "the leaving button fades out first";
        ASSERT_TRUE(test::settleUntil([&] { return performance->isHidden() && apps->pos() == before; }));
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, RailButtonsNameThemselvesUnderThePointerAndNetworkWearsALiveDot) {
    store->open(PaneGroup::build);
    store->minimize(PaneGroup::build);
    settle();
    PaneRailView* rail = stack->rail();
    ToolButton* build = rail->button(PaneGroup::build);
    ASSERT_TRUE(build->isVisible());
    EXPECT_EQ(build->accessibleName(), "Build");
    EXPECT_EQ(build->accessibleDescription(), "Minimized");
    EXPECT_EQ(rail->button(PaneGroup::agents)->accessibleDescription(), "Closed");
    QPointF inside(build->width() / 2.0, build->height() / 2.0);
    QEnterEvent enter(inside, build->mapToGlobal(inside), build->mapToGlobal(inside));
    QApplication::sendEvent(build, &enter);
    settle();
    auto* bubble = qobject_cast<QLabel*>(rail->bubble());
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->text(), "Build, minimized");
    EXPECT_EQ(rail->bubbleScale(), 1);
    QPoint buttonBottom = build->mapTo(&stage, QPoint(build->width() / 2, build->height()));
    EXPECT_EQ(bubble->geometry().top(), buttonBottom.y() + 10);
    EXPECT_NEAR(bubble->geometry().center().x(), buttonBottom.x(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(build, &leave);
    settle();
    EXPECT_FALSE(bubble->isVisible());

    // It grows from 0.9 about its centre as it comes; under reduced motion it only fades.
    MotionValue::setInstant(false);
    double start = 0;
    rail->bubbleMotion().value().setClock([&start] { return start; });
    QApplication::sendEvent(build, &enter);
    EXPECT_NEAR(rail->bubbleScale(), 0.9, 1e-9);
    start = 0.1;
    rail->bubbleMotion().value().step();
    EXPECT_GT(rail->bubbleScale(), 0.9);
    start = 5;
    rail->bubbleMotion().value().step();
    EXPECT_EQ(rail->bubbleScale(), 1);
    QApplication::sendEvent(build, &leave);
    start = 10;
    rail->bubbleMotion().value().step();
    ReducedMotion::force(true);
    QApplication::sendEvent(build, &enter);
    EXPECT_EQ(rail->bubbleScale(), 1) << "reduced motion: a fade alone";
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    QApplication::sendEvent(build, &leave);
    rail->bubbleMotion().value().setClock({});
    settle();

    EXPECT_FALSE(rail->liveDot()->isVisible());
    store->networkLive.set(true);
    settle();
    ASSERT_TRUE(rail->liveDot()->isVisible());
    QRect network = rail->button(PaneGroup::network)->geometry();
    EXPECT_EQ(rail->liveDot()->geometry().top(), network.center().y() - 10);
    store->networkLive.set(false);
    settle();
    EXPECT_FALSE(rail->liveDot()->isVisible());
}

// Beside the stage the rail never overflows: the narrowest column (290) holds ten slots and there
// are eight groups. The "More panes" menu is for a narrower frame, here given to a rail of its own.
TEST_F(PaneViews, ARailTooNarrowForEveryGroupMovesTheLeastUsedClosedOnesIntoTheMoreMenu) {
    MemorySettings own;
    PaneStore narrow(&own);
    narrow.hasLiveDevice.set(true);
    narrow.hasTunableDevice.set(true);
    QWidget host;
    host.resize(400, 300);
    auto* rail = new PaneRailView(narrow, &host);
    narrow.columns().setColumnFrame(PaneSide::right, ShellRect{20, 60, 200, 200});
    narrow.open(PaneGroup::build);
    narrow.open(PaneGroup::studio);
    narrow.minimize(PaneGroup::studio);
    rail->refresh();
    host.show();
    settle();
    EXPECT_EQ(rail->shownGroups(),
              (std::vector<PaneGroup>{PaneGroup::agents, PaneGroup::debug, PaneGroup::device,
                                      PaneGroup::network, PaneGroup::build}))
        << "open cards keep their buttons while closed ones can go";
    auto* more = rail->findChild<ToolButton*>(QStringLiteral("RailOverflow"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(more->accessibleName(), "More panes");
    EXPECT_EQ(more->toolTip(), "More panes");
    EXPECT_NEAR(more->geometry().center().x(), 4 + (200 - 8) / 6.0 * 5.5, 1) << "in the last of six slots";
    for (PaneGroup group : rail->shownGroups()) {
        EXPECT_TRUE(rail->button(group)->toolTip().isEmpty()) << "the bubble names it, not a tooltip";
    }

    more->click();
    settle();
    auto* menu = qobject_cast<QMenu*>(test::shownWindowOf(QMenu::staticMetaObject));
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* item : menu->actions()) {
        items << item->text() + (item->isChecked() ? " on" : " off");
        EXPECT_FALSE(item->icon().isNull()) << "each item shows its group's symbol";
    }
    EXPECT_EQ(items, (QStringList{"Performance off", "Apps off", "Studio off"}))
        << "in rail order; a minimized card shows as off";
    test::screenshot(*menu, QStringLiteral("pane-rail-more-menu"));
    menu->actions().at(2)->trigger();
    menu->hide();
    EXPECT_TRUE(narrow.isOpen(PaneGroup::studio)) << "choosing the minimized one brings its card back";
    EXPECT_FALSE(narrow.isMinimized(PaneGroup::studio));

    // One slot: only the menu, holding every group, the open ones shown as on.
    narrow.columns().setColumnFrame(PaneSide::right, ShellRect{20, 60, 30, 200});
    rail->refresh();
    EXPECT_TRUE(rail->shownGroups().empty());
    more->click();
    settle();
    items.clear();
    for (QAction* item : menu->actions()) {
        items << item->text() + (item->isChecked() ? " on" : " off");
    }
    EXPECT_EQ(items, (QStringList{"Agents off", "Debug off", "Device off", "Performance off", "Apps off",
                                  "Network off", "Build on", "Studio on"}));
    test::screenshot(*menu, QStringLiteral("pane-rail-more-menu-all"));
    menu->hide();
}

TEST_F(PaneViews, FollowingCardsOfferThePairSwitchWhileExpanded) {
    std::vector<std::string> followed;
    stack->setPairSwitch({[] {
                              return std::vector<shell::PairFollow>{
                                  {"sim:1", "Follow iPhone", "iphone", true},
                                  {"emu:1", "Follow Pixel", "iphone", false}};
                          },
                          [&](const std::string& id) { followed.push_back(id); }});
    store->open(ToolPanel::logs);
    store->open(PaneGroup::build);
    settle();
    PaneCardView* debug = stack->card(PaneGroup::debug);
    ASSERT_EQ(debug->pairButtons().size(), 2U);
    EXPECT_TRUE(debug->pairButtons()[0]->isVisible());
    EXPECT_TRUE(debug->pairButtons()[0]->state().active);
    EXPECT_EQ(debug->pairButtons()[1]->state().title, "Follow Pixel");
    EXPECT_EQ(debug->pairButtons()[0]->parentWidget()->accessibleName(), QStringLiteral("Device to follow"))
        << "the buttons are one row for a screen reader";
    debug->pairButtons()[1]->click();
    EXPECT_EQ(followed, std::vector<std::string>{"emu:1"});
    EXPECT_TRUE(stack->card(PaneGroup::build)->pairButtons().empty())
        << "only the debug and network cards follow";
    store->collapse(PaneGroup::debug);
    settle();
    EXPECT_FALSE(debug->pairButtons()[0]->isVisible());
}

TEST_F(PaneViews, WheelTurnsOverHeadersScrollTheColumnAndAreSwallowed) {
    PaneInteractionMonitor monitor(*store, &stage);
    stage.resize(1000, 300); // a right column 108 high
    for (PaneGroup group : {PaneGroup::debug, PaneGroup::device, PaneGroup::apps, PaneGroup::network}) {
        store->open(group);
        store->collapse(group);
    }
    settle();
    ASSERT_EQ(store->columns().columnLimits.at(PaneSide::right), 4 * 36 + 3 * 8 - 108)
        << "four headers overflow it";
    PaneCardView* debug = stack->card(PaneGroup::debug);
    QPoint onHeader = debug->header()->mapTo(&stage, QPoint(60, 18));
    QWheelEvent notch(QPointF(onHeader), stage.mapToGlobal(QPointF(onHeader)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(debug->header(), &notch);
    EXPECT_EQ(store->columns().columnScroll(PaneSide::right), 16) << "one notch is 16 points";
    EXPECT_EQ(store->activeGroup(), PaneGroup::debug);
    EXPECT_EQ(stage.wheels, 0) << "swallowed";
    settle();
    EXPECT_EQ(debug->geometry().top(), 100 - 16);
    EXPECT_EQ(debug->mask().boundingRect().top(), 16) << "clipped to its column";

    QPoint outside(100, 400);
    QWheelEvent elsewhere(QPointF(outside), stage.mapToGlobal(QPointF(outside)), QPoint(0, 3), QPoint(0, 360),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&stage, &elsewhere);
    EXPECT_EQ(stage.wheels, 1) << "not over a card: the stage has it";
    EXPECT_EQ(PaneInteractionMonitor::wheelDelta(QPoint(0, 3), QPoint(0, 360)), 3)
        << "precise deltas as they are";
}

TEST_F(PaneViews, DraggingAHeaderMovesTheCardToTheOtherColumn) {
    store->open(PaneGroup::debug);
    store->open(PaneGroup::apps);
    settle();
    PaneCardView* apps = stack->card(PaneGroup::apps);
    QWidget* header = apps->header();
    QPoint grip = header->mapTo(&stage, QPoint(40, 18));
    send(header, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(header, QEvent::MouseMove, grip + QPoint(3, 0), Qt::LeftButton);
    EXPECT_EQ(store->columns().dragging(), std::nullopt) << "under 5 points: no drag";
    QPoint target(150, 150);
    send(header, QEvent::MouseMove, target, Qt::LeftButton);
    EXPECT_EQ(store->columns().dragging(), PaneGroup::apps);
    settle();
    send(header, QEvent::MouseButtonRelease, target, Qt::NoButton);
    EXPECT_EQ(store->columns().dragging(), std::nullopt);
    std::vector<PaneLayoutEntry> left = store->entries(PaneSide::left);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.front().id, "apps");
    settle();
    EXPECT_LT(stack->card(PaneGroup::apps)->geometry().right(), 320) << "now left of the picture";
}

TEST_F(PaneViews, TabsSwitchPanelsAndTellTheOneLeft) {
    store->open(ToolPanel::inspector);
    settle();
    PaneCardView* debug = stack->card(PaneGroup::debug);
    auto* logs = debug->findChild<QAbstractButton*>(QStringLiteral("PaneTab.logs"));
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(debug->tabBar()->accessibleName(), "Debug tabs");
    EXPECT_EQ(logs->toolTip(), QString::fromUtf8(PaneDescriptor::lookup(ToolPanel::logs).title.data()));
    deactivated.clear();
    logs->click();
    EXPECT_EQ(store->tab(PaneGroup::debug), ToolPanel::logs);
    EXPECT_EQ(deactivated, std::vector<ToolPanel>{ToolPanel::inspector});
    settle();
    EXPECT_TRUE(debug->findChild<QAbstractButton*>(QStringLiteral("PaneTab.logs"))->isChecked());
    // The thumb stands behind the chosen tab.
    EXPECT_EQ(debug->tabBar()->thumbRect().toAlignedRect(), logs->geometry());

    // The tab left rests in the icon colour, a step lighter than the chosen one's ink; under the
    // pointer it takes the primary colour on the hover fill.
    PaneSegments* track = debug->tabBar();
    auto* inspector = track->findChild<QAbstractButton*>(QStringLiteral("PaneTab.inspector"));
    ASSERT_NE(inspector, nullptr);
    const int primary = qGray(ShellStyle::primary().rgb());
    // How far the strongest ink of `tab` stands from the primary colour, and its edge's colour.
    auto look = [&](QAbstractButton* tab) {
        const QImage picture = track->grab().toImage();
        const QRect box = tab->geometry();
        const int edge = qGray(picture.pixel(box.left() + 3, box.center().y()));
        int farthest = 0;
        int strongest = edge;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const int grey = qGray(picture.pixel(x, y));
                if (std::abs(grey - edge) > farthest) {
                    farthest = std::abs(grey - edge);
                    strongest = grey;
                }
            }
        }
        return std::pair{std::abs(strongest - primary), edge};
    };
    const auto [chosenInk, chosenEdge] = look(logs);
    const auto [restingInk, restingEdge] = look(inspector);
    EXPECT_LT(chosenInk, 16);
    EXPECT_GT(restingInk, 24) << "the resting icon colour";
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(inspector, &enter);
    const auto [hoveredInk, hoveredEdge] = look(inspector);
    EXPECT_LT(hoveredInk, 16);
    EXPECT_NE(hoveredEdge, restingEdge) << "the hover fill";
    EXPECT_EQ(hoveredEdge, chosenEdge) << "the same fill as the thumb";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(inspector, &leave);
    EXPECT_EQ(look(inspector).second, restingEdge);
}

TEST_F(PaneViews, CollapsingTurnsTheChevronAndAGlidingCardEndsAtItsPlace) {
    store->open(PaneGroup::build);
    settle();
    PaneCardView* build = stack->card(PaneGroup::build);
    EXPECT_EQ(build->chevronAngle(), 0);
    store->collapse(PaneGroup::build);
    settle();
    EXPECT_EQ(build->chevronAngle(), -90);
    store->collapse(PaneGroup::build);
    settle();
    EXPECT_EQ(build->chevronAngle(), 0);

    // With motion on, a card that moves glides there and comes to rest exactly at its target.
    MotionValue::setInstant(false);
    store->open(PaneGroup::apps);
    settle();
    QRect target = stack->cardTarget(PaneGroup::build);
    // The spring passes its target before it rests, a little beyond it.
    ASSERT_TRUE(test::settleMotions(*stack->card(PaneGroup::build)));
    EXPECT_EQ(stack->card(PaneGroup::build)->geometry(), target);
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, ACardOpensDownToItsHeightAndClosesUpWhereItStoodOrOnlyFadesUnderReducedMotion) {
    store->open(PaneGroup::apps);
    settle();
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        store->open(PaneGroup::build);
        PaneCardView* build = stack->card(PaneGroup::build);
        ASSERT_NE(build, nullptr);
        const QRect target = stack->cardTarget(PaneGroup::build);
        ASSERT_GT(target.height(), 36);
        EXPECT_EQ(build->geometry().topLeft(), target.topLeft()) << "it comes in at its place";
        EXPECT_EQ(build->height(), reduced ? target.height() : 0) << "and opens from nothing unless reduced";
        int tallest = build->height();
        ASSERT_TRUE(test::settleUntil([&] {
            tallest = std::max(tallest, build->height());
            return build->geometry() == target && !build->graphicsEffect();
        }));
        EXPECT_GE(tallest, target.height());

        // Sent to the rail, it closes up at the place it had while the card below moves up.
        store->open(PaneGroup::agents);
        const QRect stood = stack->cardTarget(PaneGroup::build);
        ASSERT_TRUE(test::settleMotions(*build));
        ASSERT_EQ(build->geometry(), stood);
        store->minimize(PaneGroup::build);
        EXPECT_TRUE(build->isVisible()) << "it fades out first";
        EXPECT_EQ(stack->cardTarget(PaneGroup::agents).top(), stood.top());
        bool keptItsPlace = true;
        int shortest = build->height();
        ASSERT_TRUE(test::settleUntil([&] {
            if (build->isVisible()) {
                keptItsPlace = keptItsPlace && build->pos() == stood.topLeft();
                shortest = std::min(shortest, build->height());
            }
            return build->isHidden();
        }));
        EXPECT_TRUE(keptItsPlace);
        EXPECT_EQ(shortest < stood.height(), !reduced) << "it closes up only when motion is on";
        store->close(PaneGroup::agents);
        store->close(PaneGroup::build);
        ASSERT_TRUE(test::settleUntil([&] { return stack->card(PaneGroup::build) == nullptr; }));
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, ACollapsedCardLosesItsSeparatorHidesItsPanelFromReadersAndFadesItOnlyUnderReducedMotion) {
    store->open(PaneGroup::build);
    settle();
    PaneCardView* build = stack->card(PaneGroup::build);
    ASSERT_NE(build->tabBar(), nullptr);
    // What a screen reader or an agent reading the window is told is there.
    const auto readable = [](QWidget* w) {
        return !QAccessible::queryAccessibleInterface(w)->state().invisible;
    };
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        store->collapse(PaneGroup::build);
        settle();
        EXPECT_EQ(build->separatorOpacity(), 0);
        EXPECT_EQ(build->contentOpacity(), reduced ? 0 : 1) << "only a reduced card fades what it hides";
        EXPECT_FALSE(readable(build->panelWidget())) << "the panel under the header is put away";
        EXPECT_FALSE(readable(build->tabBar()->optionButton(0))) << "and so are its tabs";
        store->collapse(PaneGroup::build);
        settle();
        EXPECT_EQ(build->separatorOpacity(), 1);
        EXPECT_EQ(build->contentOpacity(), 1);
        EXPECT_TRUE(readable(build->panelWidget()));
        EXPECT_TRUE(readable(build->tabBar()->optionButton(0)));
    }
    ReducedMotion::force(std::nullopt);
}

TEST_F(PaneViews, HeaderMenuAndButtonsActOnTheStore) {
    store->open(PaneGroup::build);
    settle();
    PaneCardView* build = stack->card(PaneGroup::build);
    QStringList items;
    for (QAction* action : build->headerMenu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"Widen Pane", "Minimize Pane", "", "Pin Left", "Pin Right"}));
    build->headerMenu()->actions().front()->trigger();
    EXPECT_EQ(store->columnWidth(PaneSide::right), 480);
    build->headerMenu()->actions().at(1)->trigger();
    EXPECT_TRUE(store->isMinimized(PaneGroup::build));
    settle();
    EXPECT_FALSE(build->isVisible()) << "minimized cards leave their column";
    EXPECT_TRUE(stack->rail()->button(PaneGroup::build)->state().minimized);
    stack->rail()->button(PaneGroup::build)->click();
    EXPECT_TRUE(store->isOpen(PaneGroup::build)) << "the rail brings it back";
}

TEST_F(PaneViews, TheResizeGripKeepsItsWidthAcrossARestart) {
    store->open(PaneGroup::agents);
    settle();
    QWidget* grip = stack->card(PaneGroup::agents)->resizeGrip();
    ASSERT_TRUE(grip->isVisible());
    EXPECT_EQ(grip->mapTo(&stage, QPoint(grip->width(), 0)).x(), 694 + 290) << "on the outer edge";
    EXPECT_EQ(grip->cursor().shape(), Qt::SizeHorCursor);
    PaneCardView* card = stack->card(PaneGroup::agents);
    EXPECT_EQ(card->resizeGripAlpha(), 0) << "invisible at rest";
    // The capsule comes up on the quick spring under the pointer.
    MotionValue::setInstant(false);
    QEnterEvent enter(QPointF(7, 100), grip->mapToGlobal(QPointF(7, 100)),
                      grip->mapToGlobal(QPointF(7, 100)));
    QApplication::sendEvent(grip, &enter);
    EXPECT_LT(card->resizeGripAlpha(), 0.32);
    EXPECT_TRUE(test::settleUntil([&] { return card->resizeGripAlpha() == 0.32; }));
    MotionValue::setInstant(true);
    QPoint at = grip->mapTo(&stage, QPoint(7, 100));
    send(grip, QEvent::MouseButtonPress, at, Qt::LeftButton);
    EXPECT_EQ(card->resizeGripAlpha(), 0.32) << "a press alone is no drag";
    for (int step = 1; step <= 60; ++step) {
        send(grip, QEvent::MouseMove, at + QPoint(step, 0), Qt::LeftButton);
    }
    EXPECT_EQ(card->resizeGripAlpha(), 0.5);
    send(grip, QEvent::MouseButtonRelease, at + QPoint(60, 0), Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(grip, &leave);
    EXPECT_EQ(card->resizeGripAlpha(), 0);
    // The drag starts at its first move, one point out: 59 points wider than the default.
    EXPECT_EQ(store->columnWidth(PaneSide::right), 349);
    delete stack;
    store = std::make_unique<PaneStore>(&settings);
    EXPECT_EQ(store->columnWidth(PaneSide::right), 349);
    EXPECT_EQ(store->layout().entries().size(), 1U) << "the card is kept too";
}

TEST_F(PaneViews, AResizeDragMovesTheColumnWithThePointerAndADoubleClickGlidesBack) {
    store->open(PaneGroup::agents);
    store->open(PaneGroup::build);
    store->move(PaneGroup::build, 0, PaneSide::left);
    settle();
    MotionValue::setInstant(false);
    for (PaneGroup group : {PaneGroup::agents, PaneGroup::build}) {
        PaneCardView* card = stack->card(group);
        PaneSide side = group == PaneGroup::agents ? PaneSide::right : PaneSide::left;
        SCOPED_TRACE(side == PaneSide::right ? "right" : "left");
        QWidget* grip = card->resizeGrip();
        QPoint at = grip->mapTo(&stage, QPoint(7, 100));
        int away = side == PaneSide::right ? 1 : -1;
        send(grip, QEvent::MouseButtonPress, at, Qt::LeftButton);
        for (int step = 1; step <= 40; ++step) {
            send(grip, QEvent::MouseMove, at + QPoint(away * step * 2, 0), Qt::LeftButton);
            ASSERT_EQ(card->width(), static_cast<int>(*store->columnWidth(side))) << "at step " << step;
            ASSERT_EQ(card->geometry(), stack->cardTarget(group));
        }
        send(grip, QEvent::MouseButtonRelease, at + QPoint(away * 80, 0), Qt::NoButton);
        EXPECT_EQ(store->columnWidth(side), 290 + 78) << "counted from the first move, two points out";
        // Back to the default width on the settle spring.
        QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(7, 100), grip->mapToGlobal(QPointF(7, 100)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &twice);
        EXPECT_EQ(store->columnWidth(side), 290);
        EXPECT_GT(card->width(), 290) << "it glides there";
        // At rest, not on the way past its target.
        ASSERT_TRUE(test::settleMotions(*card));
        EXPECT_EQ(card->geometry(), stack->cardTarget(group));
        EXPECT_EQ(card->width(), 290);
    }
    MotionValue::setInstant(true);
}

TEST_F(PaneViews, TabRowsShowOnlyForTwoTabsOrMoreAndAClickAlwaysCountsAsUse) {
    store->showsDeveloperTools.set(true);
    store->hasMobileWebPage.set(false);
    struct Case {
        PaneGroup group;
        QStringList labels;
    };
    for (const Case& c : std::vector<Case>{
             {PaneGroup::agents, {}},
             {PaneGroup::studio, {}},
             {PaneGroup::network, {}}, // the web tab waits for an inspectable page
             {PaneGroup::apps, {"Apps", "App data", "Saved"}},
             {PaneGroup::debug, {"Inspector", "Logs", "Crashes"}},
         }) {
        PaneTabBar bar(*store, c.group, &stage);
        bar.resize(290, PaneTabBar::rowHeight);
        bar.refresh();
        QStringList labels;
        if (bar.track() != nullptr) {
            for (std::size_t i = 0; i < bar.track()->optionCount(); ++i) {
                labels << bar.track()->optionButton(i)->text();
            }
        }
        EXPECT_EQ(labels, c.labels) << rawValue(c.group);
        EXPECT_EQ(bar.barHeight(), c.labels.size() >= 2 ? 38 : 0) << rawValue(c.group);
        EXPECT_EQ(bar.isHidden(), c.labels.size() < 2) << rawValue(c.group);
        if (bar.track() != nullptr) {
            // The track shares the row's width between its buttons, inset 14 on each side.
            EXPECT_EQ(bar.track()->geometry(), QRect(14, 6, 262, 26));
        }
    }
    store->open(ToolPanel::logs);
    store->open(PaneGroup::build);
    settle();
    ASSERT_NE(store->activeGroup(), PaneGroup::debug);
    PaneCardView* debug = stack->card(PaneGroup::debug);
    debug->findChild<QAbstractButton*>(QStringLiteral("PaneTab.logs"))->click();
    EXPECT_EQ(store->tab(PaneGroup::debug), ToolPanel::logs);
    EXPECT_EQ(store->activeGroup(), PaneGroup::debug) << "the shown tab clicked again still engages its card";
}

// The web tab's row comes and goes with motion: on the settle spring it opens its room while it
// fades in, and closes it while it fades out with its thumb back on the network tab. Under reduced
// motion its room is there at once, or until it has faded, and it only fades, linearly over 0.12 s.
TEST_F(PaneViews, TheWebTabsRowComesAndGoesOnTheSettleSpringAndOnlyFadesUnderReducedMotion) {
    store->showsDeveloperTools.set(true);
    store->open(PaneGroup::network);
    settle();
    PaneCardView* card = stack->card(PaneGroup::network);
    auto* bar = card->findChild<PaneTabBar*>(QStringLiteral("PaneTabBar.network"));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->barHeight(), 0);
    const double bare = card->contentHeight();
    double now = 0;
    bar->rowMotion().setClock([&now] { return now; });
    const auto at = [&](double seconds) {
        now = seconds;
        bar->rowMotion().step();
    };
    // The room the row takes follows its motion, and the card lays out with it.
    const auto laidOut = [&] {
        EXPECT_EQ(bar->height(), bar->barHeight());
        EXPECT_EQ(card->contentHeight(), bare + bar->barHeight());
    };
    const Spring settleSpring{0.38, 0.84};
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        ReducedMotion::force(reduced);
        now = 0;
        store->hasMobileWebPage.set(true);
        settle();
        ASSERT_NE(bar->track(), nullptr);
        EXPECT_FALSE(bar->isHidden());
        EXPECT_EQ(bar->rowShown(), 0);
        EXPECT_EQ(bar->barHeight(), reduced ? 38 : 0);
        at(0.06);
        const double in = reduced ? 0.5 : settleSpring.progress(0.06);
        EXPECT_NEAR(bar->rowShown(), in, 1e-9);
        EXPECT_EQ(bar->barHeight(), reduced ? 38 : std::lround(38 * in));
        EXPECT_GT(bar->barHeight(), 0);
        laidOut();
        at(3);
        EXPECT_EQ(bar->rowShown(), 1);
        EXPECT_EQ(bar->barHeight(), 38);
        laidOut();

        // The page goes while its tab is chosen: the network tab is chosen first, as the web tool does.
        store->select(ToolPanel::web);
        settle();
        now = 10;
        store->select(ToolPanel::network);
        store->hasMobileWebPage.set(false);
        settle();
        ASSERT_NE(bar->track(), nullptr) << "the row stays while it fades";
        EXPECT_EQ(bar->track()->selectedIndex(), std::optional<std::size_t>(0)) << "on the network tab";
        EXPECT_TRUE(bar->track()->testAttribute(Qt::WA_TransparentForMouseEvents))
            << "a going row takes no clicks";
        at(10.06);
        const double out = reduced ? 0.5 : 1 - settleSpring.progress(0.06);
        EXPECT_NEAR(bar->rowShown(), out, 1e-9);
        EXPECT_EQ(bar->barHeight(), reduced ? 38 : std::lround(38 * out));
        laidOut();
        at(13);
        EXPECT_EQ(bar->track(), nullptr);
        EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(bar->barHeight(), 0);
        EXPECT_EQ(card->contentHeight(), bare);
    }
    ReducedMotion::force(std::nullopt);
    // A card that opens shows its row as it is: only later changes of its tabs move.
    store->open(ToolPanel::logs);
    settle();
    auto* debug = stack->card(PaneGroup::debug)->findChild<PaneTabBar*>(QStringLiteral("PaneTabBar.debug"));
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->barHeight(), 38);
    EXPECT_EQ(debug->rowShown(), 1);
    MotionValue::setInstant(true);
    bar->rowMotion().setClock({});
}

// A click on the chevron of a card that fitting collapsed opens that card: the press engages the
// card before the button hears of it, which opens it and closes the other by fitting, and the button
// then acts on what the person saw when they pressed, not on what the press made of the card.
TEST(PaneCardClicks, OneClickOnACollapsedCardsChevronOpensItBesideAnOpenCard) {
    test::qtApplication();
    struct Case {
        const char* name;
        PaneGroup open;
        PaneGroup clicked;
    };
    for (const Case& c : {Case{"Build open, Apps clicked", PaneGroup::build, PaneGroup::apps},
                          Case{"Apps open, Build clicked", PaneGroup::apps, PaneGroup::build}}) {
        SCOPED_TRACE(c.name);
        MemorySettings settings;
        PaneStore store(&settings);
        QWidget window;
        window.resize(1000, 660);
        store.hasLiveDevice.set(true);
        store.phoneFrame.set(ShellRect{360, 56, 280, 512});
        // Two panels that cannot both stand open in the column.
        PaneStackView stack(
            store, &window,
            [](ToolPanel, QWidget* parent) -> QWidget* {
                auto* tall = new QWidget(parent);
                tall->setMinimumHeight(300);
                return tall;
            },
            nullptr);
        PaneInteractionMonitor monitor(store, &window);
        window.show();
        store.open(c.clicked);
        store.open(c.open);
        settle();
        auto shownCollapsed = [&](PaneGroup group) {
            return store.layout().find(rawValue(group))->collapsed;
        };
        ASSERT_TRUE(shownCollapsed(c.clicked)) << "fitting collapsed the older card";
        ASSERT_FALSE(shownCollapsed(c.open));
        QWidget* chevron = stack.card(c.clicked)->findChild<ToolButton*>();
        ASSERT_EQ(chevron->accessibleName().toStdString(), "Expand " + std::string(title(c.clicked)));

        QTest::mouseClick(chevron, Qt::LeftButton);
        settle();
        EXPECT_FALSE(shownCollapsed(c.clicked)) << "one click opens it";
        EXPECT_TRUE(shownCollapsed(c.open)) << "and fitting collapses the other";
        EXPECT_EQ(chevron->accessibleName().toStdString(), "Collapse " + std::string(title(c.clicked)));

        QTest::mouseClick(chevron, Qt::LeftButton);
        settle();
        EXPECT_TRUE(shownCollapsed(c.clicked)) << "the next click collapses it again";
        EXPECT_FALSE(shownCollapsed(c.open)) << "and the other has its room back";
    }
}

TEST(PaneGroupSwitch, SlidesFromTheNewTabsSideAndHoldsTheHeightUntilTheLastSwitchSettles) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    QWidget host;
    host.resize(300, 600);
    std::map<ToolPanel, int> heights{{ToolPanel::inspector, 300}, {ToolPanel::logs, 100}};
    std::vector<ToolPanel> made;
    auto* content = new PaneGroupContent(
        store, PaneGroup::debug,
        [&](ToolPanel panel, QWidget* parent) -> QWidget* {
            made.push_back(panel);
            if (!heights.contains(panel)) {
                return nullptr;
            }
            auto* view = new QWidget(parent);
            view->setMinimumHeight(heights[panel]);
            return view;
        },
        &host);
    content->setGeometry(0, 0, 300, 600);
    int changes = 0;
    content->onHeightChange = [&changes] { ++changes; };
    store.select(ToolPanel::inspector);
    content->refresh();
    host.show();
    settle();
    EXPECT_EQ(content->contentHeight(), 300);
    EXPECT_EQ(content->panelOffset(), 0);

    MotionValue::setInstant(false);
    store.select(ToolPanel::reports);
    content->refresh();
    QElapsedTimer sinceFirstSwitch;
    sinceFirstSwitch.start();
    EXPECT_TRUE(content->forward());
    EXPECT_NEAR(content->panelOffset(), 28, 1) << "the third tab comes from the right";
    EXPECT_EQ(content->panelView(), nullptr) << "no view: the plain empty state";
    EXPECT_EQ(content->heldHeight(), 300);
    EXPECT_EQ(content->contentHeight(), 300) << "the card keeps its height while the panel comes";
    // The hold is timed on the toolkit's clock, so time itself must pass here: the second switch
    // comes halfway through the first one's hold, where a release timed from the first switch would
    // come long before one timed from the second.
    test::settleUntil([&] { return sinceFirstSwitch.elapsed() >= PaneGroupContent::holdMilliseconds / 2; });
    store.select(ToolPanel::logs);
    content->refresh();
    QElapsedTimer sinceLastSwitch;
    sinceLastSwitch.start();
    EXPECT_FALSE(content->forward());
    EXPECT_NEAR(content->panelOffset(), -28, 1) << "an earlier tab comes from the left";
    EXPECT_EQ(content->heldHeight(), 300) << "the first switch's height is kept";
    EXPECT_TRUE(test::settleUntil([&] { return !content->heldHeight(); }));
    // A busy machine only makes the release later; a coarse timer may fire a twentieth early.
    EXPECT_GE(sinceLastSwitch.elapsed(), PaneGroupContent::holdMilliseconds * 9 / 10)
        << "released 0.45 s after the last switch, not the first";
    EXPECT_EQ(content->contentHeight(), 100);
    EXPECT_GE(changes, 1) << "the card is told to measure again";
    EXPECT_TRUE(test::settleUntil([&] { return content->panelOffset() == 0; })) << "at rest in place";

    ReducedMotion::force(true);
    store.select(ToolPanel::inspector);
    content->refresh();
    EXPECT_EQ(content->heldHeight(), std::nullopt) << "reduced motion: no held height";
    EXPECT_EQ(content->panelOffset(), 0) << "and no slide, only a fade";
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    EXPECT_EQ(made, (std::vector<ToolPanel>{ToolPanel::inspector, ToolPanel::reports, ToolPanel::logs}))
        << "each panel made once";
}

// A panel of text that wraps is as tall as its lines at the card's width, not as its size hint
// guessed them: measured by the hint, a narrow card cut off its last lines and laid the rest over each
// other. A wider card then takes fewer lines.
TEST(PaneGroupContentHeight, WrappedTextTakesTheLinesOfTheCardsWidth) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    QWidget host;
    host.resize(600, 800);
    QLabel* text = nullptr;
    auto* content = new PaneGroupContent(
        store, PaneGroup::debug,
        [&](ToolPanel, QWidget* parent) -> QWidget* {
            auto* view = new QWidget(parent);
            auto* column = new QVBoxLayout(view);
            column->setContentsMargins(0, 0, 0, 0);
            text = new QLabel(
                QString("Connect an app to this session's relay to see its traffic. ").repeated(12), view);
            text->setWordWrap(true);
            column->addWidget(text);
            return view;
        },
        &host);
    content->setGeometry(0, 0, 200, 800);
    int changes = 0;
    content->onHeightChange = [&changes] { ++changes; };
    store.select(ToolPanel::inspector);
    content->refresh();
    host.show();
    settle();
    ASSERT_NE(text, nullptr);
    const int narrow = text->heightForWidth(200);
    EXPECT_GT(narrow, text->sizeHint().height()) << "the hint guesses a wider text";
    EXPECT_EQ(content->contentHeight(), narrow);

    content->setGeometry(0, 0, 500, 800);
    settle();
    EXPECT_EQ(content->contentHeight(), text->heightForWidth(500));
    EXPECT_LT(content->contentHeight(), narrow);
    EXPECT_GE(changes, 1) << "the card is told to measure again";
}

TEST(PaneCardHold, ACardKeepsItsHeightWhileANewTabComesThenFitsTheNewPanel) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    store.phoneFrame.set(ShellRect{320, 70, 360, 640});
    FakeStage stage;
    stage.resize(1000, 800);
    std::map<ToolPanel, int> heights{{ToolPanel::inspector, 300}, {ToolPanel::logs, 100}};
    PaneStackView stack(
        store, &stage,
        [&heights](ToolPanel panel, QWidget* parent) -> QWidget* {
            auto* view = new QWidget(parent);
            view->setMinimumHeight(heights.contains(panel) ? heights[panel] : 50);
            return view;
        },
        nullptr);
    stage.show();
    store.open(ToolPanel::inspector);
    settle();
    PaneCardView* debug = stack.card(PaneGroup::debug);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->height(), 36 + 38 + 300);
    debug->findChild<QAbstractButton*>(QStringLiteral("PaneTab.logs"))->click();
    settle();
    EXPECT_EQ(store.tab(PaneGroup::debug), ToolPanel::logs);
    EXPECT_EQ(debug->height(), 36 + 38 + 300) << "held while the logs come in";
    EXPECT_TRUE(test::settleUntil([&] { return debug->height() == 36 + 38 + 100; }))
        << "measured again once the hold ends: " << debug->height();
}

// A panel whose content grows after it was placed (a list filled, a preview opened) makes its card
// taller on the next turn, without any change of the store.
TEST(PaneCardContent, ACardGrowsWithItsPanel) {
    qtApplication();
    MemorySettings settings;
    PaneStore store(&settings);
    FakeStage stage;
    stage.resize(1000, 800);
    store.hasLiveDevice.set(true);
    store.phoneFrame.set(ShellRect{320, 70, 360, 640});
    QWidget* grown = nullptr;
    auto* stack = new PaneStackView(
        store, &stage,
        [&grown](ToolPanel, QWidget* parent) -> QWidget* {
            auto* panel = new QWidget(parent);
            auto* layout = new QVBoxLayout(panel);
            grown = new QWidget(panel);
            grown->setFixedHeight(100);
            layout->addWidget(grown);
            return panel;
        },
        nullptr);
    stage.show();
    store.open(ToolPanel::logs);
    settle();
    PaneCardView* debug = stack->card(PaneGroup::debug);
    ASSERT_TRUE(debug && grown);
    const int before = debug->height();
    grown->setFixedHeight(260);
    settle();
    EXPECT_GE(debug->height(), before + 150) << "was " << before;
}

TEST(PaneSymbols, EveryNameThePanesUseHasADrawing) {
    qtApplication();
    std::vector<std::string_view> names{"xmark", "chevron.down", "minus"};
    for (PaneGroup group : allPaneGroups) {
        names.push_back(symbol(group));
    }
    for (const PaneDescriptor& row : PaneDescriptor::all()) {
        names.push_back(row.symbol);
    }
    for (std::string_view name : names) {
        EXPECT_TRUE(Symbols::known(QString::fromUtf8(name.data(), static_cast<int>(name.size())))) << name;
    }
}

// A card asking for a confirmation in its panel, beside a collapsed card that shows its summary.
TEST(PaneCardPicture, ACardWithAConfirmationStripAndACollapsedCardWithItsSummary) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    store.phoneFrame.set(ShellRect{320, 70, 360, 640});
    FakeStage stage;
    stage.resize(1000, 800);
    HudConfirm* confirm = nullptr;
    auto content = [&confirm](ToolPanel panel, QWidget* parent) -> QWidget* {
        if (panel != ToolPanel::caches) {
            return nullptr;
        }
        auto* view = new QWidget(parent);
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(14, 10, 14, 12);
        column->setSpacing(10);
        auto* section = new ControlSection(QStringLiteral("DERIVED DATA"));
        section->addControl(new ControlRow(QStringLiteral("Weather"), new QLabel(QStringLiteral("1.2 GB"))));
        section->setState({.result = "Last cleared yesterday."});
        column->addWidget(section);
        confirm = new HudConfirm(
            QStringLiteral("Delete 1.2 GB of derived data? The next build starts cold."),
            QStringLiteral("Delete"), [] {}, [] {});
        confirm->hide();
        column->addWidget(confirm);
        return view;
    };
    auto summaries = [](ToolPanel panel) -> std::optional<std::string> {
        return panel == ToolPanel::logs ? std::optional<std::string>("128 lines") : std::nullopt;
    };
    PaneStackView stack(store, &stage, content, summaries);
    store.open(ToolPanel::logs);
    store.open(ToolPanel::caches);
    store.collapse(PaneGroup::debug);
    stage.show();
    settle();
    ASSERT_NE(confirm, nullptr);
    confirm->setShown(true);
    test::settleUntil([&] { return confirm->isVisible() && confirm->body()->geometry() == confirm->rect(); });
    PaneCardView* build = stack.card(PaneGroup::build);
    PaneCardView* debug = stack.card(PaneGroup::debug);
    ASSERT_TRUE(build && debug);
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_EQ(confirm->body()->geometry(), confirm->rect()) << "at rest in place";
    EXPECT_TRUE(test::settleUntil(
        [&] { return build->rect().contains(QRect(confirm->mapTo(build, QPoint(0, 0)), confirm->size())); },
        2000))
        << "the card grows to hold the whole strip";
    EXPECT_EQ(build->separatorOpacity(), 1);
    EXPECT_EQ(debug->separatorOpacity(), 0) << "no separator under a collapsed header";
    EXPECT_TRUE(debug->summaryLabel()->isVisible());
    EXPECT_EQ(debug->summaryLabel()->text(), "128 lines");
    EXPECT_FALSE(build->summaryLabel()->isVisible());
    test::screenshot(stage, QStringLiteral("pane-card-confirm-strip"));
}

TEST(FullToolColumnPicture, TheFullWindowsToolColumnHasItsOwnTabRow) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    std::vector<ToolPanel> deactivated;
    store.onDeactivate = [&deactivated](ToolPanel panel) { deactivated.push_back(panel); };
    ToolColumnView column(store);
    column.setGroupPanes(FullGroupPane::maker(store, [](ToolPanel panel, QWidget* parent) -> QWidget* {
        if (panel != ToolPanel::logs) {
            return nullptr;
        }
        auto* view = new QLabel(QStringLiteral("12:00:01  app  Started"), parent);
        view->setObjectName(QStringLiteral("LogsView"));
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->setContentsMargins(14, 8, 14, 8);
        return view;
    }));
    column.resize(330, 700);
    column.show();
    settle();
    test::screenshot(column, QStringLiteral("pane-full-tool-column"));
    store.open(ToolPanel::inspector);
    EXPECT_TRUE(test::settleUntil([&] { return !column.switching(); }));
    EXPECT_EQ(store.activeGroup(), PaneGroup::debug);
    QWidget* row = column.tabRow();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->height(), 38);
    EXPECT_EQ(column.paneContent(), nullptr) << "the inspector has no view here: its empty state";
    auto* logs = row->findChild<QAbstractButton*>(QStringLiteral("PaneTab.logs"));
    ASSERT_NE(logs, nullptr);
    deactivated.clear();
    logs->click();
    settle();
    EXPECT_EQ(store.tab(PaneGroup::debug), ToolPanel::logs);
    EXPECT_EQ(deactivated, std::vector<ToolPanel>{ToolPanel::inspector});
    ASSERT_NE(column.paneContent(), nullptr);
    EXPECT_EQ(column.paneContent()->objectName(), "LogsView");
    QRect shown(column.paneContent()->mapTo(&column, QPoint(0, 0)), column.paneContent()->size());
    EXPECT_GE(shown.top(), row->geometry().bottom()) << "under the tab row";
    // The picture shows the switch over: the tab's content in place, the height it held let go.
    auto holding = [&] {
        const auto widgets = column.findChildren<QWidget*>();
        return std::any_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
            auto* content = dynamic_cast<PaneGroupContent*>(widget);
            return content != nullptr && content->heldHeight().has_value();
        });
    };
    EXPECT_TRUE(test::settleUntil([&] { return !column.switching() && !holding(); }));
    test::settleLayouts();
    test::screenshot(column, QStringLiteral("pane-full-tool-column-debug"));
}

// A field of a pane in the full window's tool column is one grey box, as in a card: its editor takes
// no fill of its own (a white square inside the rounded frame).
TEST(FullToolColumnPicture, AFieldInThePaneIsOneBoxAsInACard) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    PaneField* field = nullptr;
    ToolColumnView column(store);
    column.setGroupPanes(FullGroupPane::maker(store, [&field](ToolPanel panel, QWidget* parent) -> QWidget* {
        if (panel != ToolPanel::logs) {
            return nullptr;
        }
        auto* content = new QWidget(parent);
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(14, 8, 14, 8);
        field = new PaneField({.placeholder = QStringLiteral("Filter"), .kind = PaneField::Kind::search},
                              content);
        stack->addWidget(field);
        stack->addStretch(1);
        return content;
    }));
    column.resize(330, 700);
    column.show();
    settle();
    store.open(ToolPanel::logs);
    ASSERT_TRUE(
        test::settleUntil([&] { return !column.switching() && field != nullptr && field->isVisible(); }));
    test::settleLayouts();
    const QImage drawn = column.grab().toImage();
    const qreal ratio = drawn.devicePixelRatio();
    auto at = [&](QWidget* widget, QPoint point) {
        return drawn.pixelColor(widget->mapTo(&column, point) * ratio);
    };
    QWidget* editor = field->editor();
    const QColor inEditor = at(editor, QPoint(editor->width() - 4, editor->height() / 2));
    const QColor inBox = at(field->box(), QPoint(field->box()->width() - 4, field->box()->height() / 2));
    EXPECT_EQ(inEditor, inBox) << "the editor " << inEditor.name().toStdString() << " inside the box "
                               << inBox.name().toStdString();
    EXPECT_NE(inEditor, QColor(Qt::white));
}

// In the full window's tool column too, the web tab's row opens its room step by step and the
// tab's content moves down with it.
TEST(FullToolColumnMotion, TheWebTabsRowMovesTheContentDownAsItComes) {
    qtApplication();
    PaneStore store;
    store.hasLiveDevice.set(true);
    store.showsDeveloperTools.set(true);
    ToolColumnView column(store);
    column.setGroupPanes(
        FullGroupPane::maker(store, [](ToolPanel, QWidget*) -> QWidget* { return nullptr; }));
    column.resize(330, 700);
    column.show();
    settle();
    store.open(ToolPanel::network);
    EXPECT_TRUE(test::settleUntil([&] { return !column.switching(); }));
    auto* bar = column.findChild<PaneTabBar*>(QStringLiteral("PaneTabBar.network"));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->barHeight(), 0);
    const auto contentTop = [&] {
        for (auto* area : column.findChildren<QScrollArea*>()) {
            if (area->isVisible()) {
                return area->geometry().top();
            }
        }
        return -1;
    };
    const int bare = contentTop();
    double now = 0;
    bar->rowMotion().setClock([&now] { return now; });
    MotionValue::setInstant(false);
    store.hasMobileWebPage.set(true);
    settle();
    now = 0.06;
    bar->rowMotion().step();
    EXPECT_GT(bar->barHeight(), 0);
    EXPECT_LT(bar->barHeight(), 38);
    EXPECT_EQ(bar->height(), bar->barHeight());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(contentTop(), bare + bar->barHeight());
    now = 3;
    bar->rowMotion().step();
    EXPECT_EQ(contentTop(), bare + 38);
    MotionValue::setInstant(true);
    bar->rowMotion().setClock({});
}

} // namespace
} // namespace obrisk
