#include "App/Shell/Views/DeviceWindows.h"

#include "App/Shell/Views/DeviceWindowView.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/MirrorScreenView.h"
#include "App/Shell/Views/ShellWindow.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "Devices/Contract/ShellGeometryPrinters.h"
#include "QtTestApp.h"
#include "Runtime/Settings.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

QImage phonePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(250, 250, 250));
    return picture;
}

struct WindowsFixture {
    WindowsFixture() {
        qtApplication();
        model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 14", "",
                                                DeviceAvailability::ready()),
                      shell::DeviceTarget::make("avd:Test_Phone_2", shell::DeviceKind::emulator,
                                                "emulator-5554", "Test_Phone_2", "",
                                                DeviceAvailability::ready())};
        model.live = {"sim:A", "avd:Test_Phone_2"};
        windows.emplace(DeviceWindows::Areas{model, model, model, model, model, model, model, model},
                        settings, [](const std::string&, QWidget* surface) {
                            // The content a device window hosts: a mount that holds the surface.
                            return new SurfaceMount(surface);
                        });
        model.closeWindow = [this](const std::string& id) { windows->close(id); };
    }
    ~WindowsFixture() { windows.reset(); }
    MirrorScreenView* surface(int width = 1170, int height = 2532) {
        auto* view = new MirrorScreenView;
        view->setPicture(phonePicture(width, height));
        surfaces.emplace_back(view);
        return view;
    }

    MemorySettings settings;
    FakeShellModel model;
    std::optional<DeviceWindows> windows;
    std::vector<std::unique_ptr<QWidget>> surfaces;
};

TEST(DeviceWindows, OpensOneTitledWindowSizedForItsDeviceAndOnlyBringsItForwardAgain) {
    WindowsFixture f;
    MirrorScreenView* surface = f.surface();
    f.windows->open("avd:Test_Phone_2", surface);
    ShellWindow* window = f.windows->window("avd:Test_Phone_2");
    ASSERT_NE(window, nullptr);
    settle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Test Phone 2"));
    EXPECT_EQ(window->objectName(), QStringLiteral("DeviceWindow avd:Test_Phone_2"));
    // 720-point long edge: 340 x 720 plus the window view's chrome.
    EXPECT_EQ(window->size(), QSize(340 + 28, 720 + 135));
    EXPECT_TRUE(window->isAncestorOf(surface));
    ShellRect first = window->frame();
    f.windows->open("avd:Test_Phone_2", surface);
    EXPECT_EQ(f.windows->window("avd:Test_Phone_2"), window);
    EXPECT_EQ(window->frame(), first);

    f.windows->open("sim:gone", f.surface());
    EXPECT_EQ(f.windows->window("sim:gone")->windowTitle(), QStringLiteral("Device"));
}

// Left to make their own content, the windows host the device window's view around the surface:
// its header names the device.
TEST(DeviceWindows, EachWindowHostsTheDeviceWindowsViewAroundItsSurface) {
    qtApplication();
    MemorySettings settings;
    FakeShellModel model;
    model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 14", "",
                                            DeviceAvailability::ready())};
    DeviceWindows windows(DeviceWindows::Areas{model, model, model, model, model, model, model, model},
                          settings);
    auto surface = std::make_unique<MirrorScreenView>();
    windows.open("sim:A", surface.get());
    ShellWindow* window = windows.window("sim:A");
    ASSERT_NE(window, nullptr);
    DeviceWindowView* view = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        view = view != nullptr ? view : dynamic_cast<DeviceWindowView*>(child);
    }
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isAncestorOf(surface.get()));
    EXPECT_EQ(view->name()->text(), QStringLiteral("iPhone 14"));
    windows.close("sim:A");
    surface->setParent(nullptr);
}

TEST(DeviceWindows, ClosingByItsButtonBringsTheDeviceBackAndKeepsTheSurface) {
    WindowsFixture f;
    MirrorScreenView* surface = f.surface();
    QPointer<QWidget> alive(surface);
    f.model.popped.ids = {"sim:A"};
    f.windows->open("sim:A", surface);
    settle();
    ShellRect moved{100, 80, f.windows->frame("sim:A")->width, f.windows->frame("sim:A")->height};
    f.windows->window("sim:A")->setFrame(moved);
    f.windows->window("sim:A")->close();
    settle();
    EXPECT_EQ(f.windows->window("sim:A"), nullptr);
    EXPECT_FALSE(f.windows->isFollowing());
    EXPECT_TRUE(f.model.logged("releaseDeviceWindow sim:A"));
    EXPECT_TRUE(f.model.logged("returnToMainWindow sim:A"));
    ASSERT_TRUE(alive);
    EXPECT_EQ(surface->parentWidget(), nullptr);

    // Back on the stage, the stage's mount takes the same view; a later window reopens where it was.
    QWidget stage;
    SurfaceMount mount(surface, &stage);
    EXPECT_TRUE(mount.holdsSurface());
    f.windows->open("sim:A", surface);
    EXPECT_EQ(*f.windows->frame("sim:A"), moved);
    EXPECT_TRUE(f.windows->window("sim:A")->isAncestorOf(surface));
    EXPECT_FALSE(mount.holdsSurface());
}

TEST(DeviceWindows, AWindowTheModelReleasedDoesNotCallBackIntoTheModel) {
    WindowsFixture f;
    f.model.popped.ids = {"sim:A"};
    f.windows->open("sim:A", f.surface());
    f.model.releaseDeviceWindow("sim:A"); // the model's own release closes the window
    settle();
    EXPECT_EQ(f.windows->window("sim:A"), nullptr);
    EXPECT_FALSE(f.model.logged("returnToMainWindow sim:A"));
}

TEST(DeviceWindows, AClosedWindowAwaitingDeletionNoLongerReportsKeyChanges) {
    WindowsFixture f;
    f.windows->open("sim:A", f.surface());
    settle();
    QPointer<ShellWindow> window(f.windows->window("sim:A"));
    f.windows->close("sim:A");
    f.model.log.clear();
    ASSERT_TRUE(window); // deleted later, when the event loop gets back to it
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activate);
    EXPECT_FALSE(f.model.logged("becameKey sim:A"));
    // The window goes with the presenter at the latest: its content watches the model's areas, which
    // may end right after, while the event loop never got back to it.
    f.windows.reset();
    EXPECT_FALSE(window);
}

TEST(DeviceWindows, PlacedBesideTheStageUnlessThePersonMovedItAndMovesStayOnScreen) {
    WindowsFixture f;
    MemorySettings stageSettings;
    StageWindow stage(stageSettings);
    stage.show();
    stage.setFrame({200, 100, 700, 748});
    f.windows->setStage(&stage, [] {
        return DeviceWindows::StageFacts{.phoneFrame = ShellRect{306, 56, 388, 600}};
    });
    f.windows->open("sim:A", f.surface());
    settle();
    f.windows->placeBeside("sim:A", false);
    ShellRect placed = *f.windows->frame("sim:A");
    // Right of the picture band (200 + 306 + 388 + 16), its top 44 above the band's top.
    EXPECT_EQ(placed.x, 910);
    EXPECT_EQ(placed.y, std::min(112.0, 900 - placed.height));
    f.windows->move("sim:A", {-500, 5000});
    ShellRect moved = *f.windows->frame("sim:A");
    EXPECT_EQ(moved.x, 0);
    EXPECT_EQ(moved.maxY(), 900);
    f.windows->placeBeside("sim:A", true); // moved since: stays
    EXPECT_EQ(*f.windows->frame("sim:A"), moved);
    f.windows->placeBeside("sim:A", false);
    EXPECT_EQ(*f.windows->frame("sim:A"), placed);
}

// In compact mode a window is placed beside the phone the root view published, reaching past a side
// only where a pane card shows there.
TEST(DeviceWindows, TheStagesFactsAreThePublishedPhoneFrameAndTheSidesWithCards) {
    WindowsFixture f;
    f.model.panes().phoneFrame.set(ShellRect{306, 56, 388, 600});
    DeviceWindows::StageFacts facts = DeviceWindows::stageFacts(f.model, false);
    EXPECT_FALSE(facts.fullWindow);
    EXPECT_EQ(facts.phoneFrame, (ShellRect{306, 56, 388, 600}));
    EXPECT_FALSE(facts.leftCard || facts.rightCard);
    EXPECT_TRUE(DeviceWindows::stageFacts(f.model, true).fullWindow);

    MemorySettings stageSettings;
    StageWindow stage(stageSettings);
    stage.show();
    stage.setFrame({20, 100, 900, 748});
    FakeShellModel* model = &f.model;
    f.windows->setStage(&stage, [model] { return DeviceWindows::stageFacts(*model, false); });
    f.windows->open("sim:A", f.surface());
    settle();
    f.windows->placeBeside("sim:A", false);
    EXPECT_EQ(f.windows->frame("sim:A")->x, 20 + 306 + 388 + 16) << "beside the phone, not the empty slot";

    f.model.panes().open(ToolPanel::agents); // a card on the right
    facts = DeviceWindows::stageFacts(f.model, false);
    EXPECT_TRUE(facts.rightCard);
    EXPECT_FALSE(facts.leftCard);
    f.windows->placeBeside("sim:A", false);
    EXPECT_EQ(f.windows->frame("sim:A")->x, 20 + 900 + 16) << "beyond the card, at the stage's edge";
}

TEST(DeviceWindows, TurningTheDeviceTwiceGivesBackTheSameWindow) {
    WindowsFixture f;
    MirrorScreenView* surface = f.surface();
    f.windows->open("sim:A", surface);
    settle();
    ShellWindow* window = f.windows->window("sim:A");
    QSize portrait = window->size();
    EXPECT_TRUE(f.windows->isFollowing());

    // The window's 0.1 s picture poll refits it, and the refit animates: wait for the spring to
    // come to rest at the new size (a loaded machine runs both late).
    auto settledAt = [&](QSize size) {
        EXPECT_TRUE(test::settleUntil([&] {
            return window->size() == size && !f.windows->isRefitting("sim:A");
        })) << "the refit never ended";
        return window->size();
    };
    surface->setPicture(phonePicture(2532, 1170));
    EXPECT_EQ(settledAt(QSize(720 + 28, 340 + 135)), QSize(720 + 28, 340 + 135));
    surface->setPicture(phonePicture(2532, 1178)); // under 2 %: stays
    // A pass looks at a window only once the window manager's moves of it have settled; such a
    // pass refits at once when it refits at all.
    EXPECT_TRUE(test::settleUntil([&] { return !window->isSettling(); }));
    f.windows->followPictures();
    EXPECT_FALSE(f.windows->isRefitting("sim:A")) << "no refit for a change under 2 %";
    EXPECT_EQ(window->size(), QSize(720 + 28, 340 + 135));
    surface->setPicture(phonePicture(1170, 2532));
    EXPECT_EQ(settledAt(portrait), portrait);
}

} // namespace
} // namespace obrisk
