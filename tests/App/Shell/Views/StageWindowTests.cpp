#include "App/Shell/Views/StageWindow.h"
#include "App/Stage/WindowFollower.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <QApplication>
#include <QLabel>

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

struct StageFixture {
    StageFixture() : window(settings) {
        window.setContent(new QLabel(QStringLiteral("stage")));
        window.resize(1000, 700);
        window.show();
        settle();
    }
    WindowFollower& follower() {
        if (!follower_) {
            follower_.emplace(window, WindowFollower::Source{.facts = [this] { return facts; }});
            window.onTick = [this](double timestamp) { follower_->tick(timestamp); };
        }
        return *follower_;
    }
    ShellRect visible() const { return *window.visibleFrame(); }
    // The follower's animation, driven by the window's ticks, has ended and the window's new frame
    // and flags are laid out.
    void resting() {
        EXPECT_TRUE(test::settleUntil([this] { return !follower().isMoving(); })) << "the window still moves";
        test::settleLayouts();
    }

    QApplication& app = qtApplication(); // before any widget
    MemorySettings settings;
    StageWindow window;
    WindowFollower::Facts facts{.live = true, .longEdge = 780, .picture = ShellSize{1170, 2532}};
    std::optional<WindowFollower> follower_;
};

TEST(StageWindow, TheFollowerSizesTheRealWindowAndAnimatesWithItsTicks) {
    StageFixture f;
    ShellRect before = f.window.frame();
    f.follower();
    ShellRect target = WindowFollower::compactFrame(
        f.visible(), StageLayout::phoneSize(780, ShellSize{1170, 2532}), {}, before.centre());
    EXPECT_EQ(f.window.frame(), target);
    EXPECT_EQ(f.window.content()->geometry(), f.window.rect());

    f.facts.longEdge = 600;
    f.follower().follow(true);
    EXPECT_TRUE(f.follower().isMoving());
    f.resting();
    EXPECT_FALSE(f.follower().isMoving());
    EXPECT_EQ(f.window.frame(), *f.follower().settledTarget());
    EXPECT_NE(f.window.frame(), target);
}

TEST(StageWindow, ModesSwitchTheWindowBetweenBorderlessAndTitledFrames) {
    StageFixture f;
    WindowModeStore store(f.settings);
    WindowModeController controller(store, f.window, f.follower());
    ShellRect compact = f.window.frame();
    EXPECT_TRUE(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));

    store.set(WindowMode::full);
    f.resting();
    EXPECT_TRUE(f.window.isFullWindow());
    EXPECT_FALSE(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(f.window.QWidget::isVisible());
    EXPECT_EQ(f.window.frame(), *f.follower().fixedFrame());
    EXPECT_GE(f.window.minimumWidth(), 860);

    store.set(WindowMode::compact);
    f.resting();
    EXPECT_TRUE(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(f.window.minimumWidth(), 0);
    EXPECT_EQ(f.window.frame(), compact);
}

TEST(StageWindow, TheCompactFrameComesBackInTheNextRun) {
    MemorySettings settings;
    {
        qtApplication();
        StageWindow first(settings);
        first.show();
        first.setFrame({40, 30, 700, 500});
        settle();
    }
    StageWindow second(settings);
    second.restoreFrame();
    EXPECT_EQ(second.frame(), (ShellRect{40, 30, 700, 500}));
}

} // namespace
} // namespace obrisk
