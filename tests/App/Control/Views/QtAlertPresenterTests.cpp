/*
 * Shows alerts and adds a menu item through QtAlertPresenter on the offscreen platform, then
 * presses, closes and triggers them as a user would. Each alert is known by its id, and each
 * handler records the pressed index plus its own offset, so one list shows which alert answered,
 * with which button and in what order.
 */
#include "App/Control/ControlPrompts.h"
#include "App/Control/Views/QtAlertPresenter.h"
#include "OffscreenApp.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

// Font configuration keeps a cache for the life of the process that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name, hence extern "C"; in a build without it
    // nothing calls this.
    return "leak:libfontconfig\n";
}

namespace obrisk {
namespace {

QApplication& application() {
    return testing::offscreenApplication();
}

// findChild matches object names, so the presenter must name each button after its title. A
// missing window gives null.
QPushButton* button(QWidget* window, const char* title) {
    return window ? window->findChild<QPushButton*>(title) : nullptr;
}

TEST(QtAlertPresenter, FloatingAlertsAnswerWithTheButtonPressedInOrder) {
    application();
    QtAlertPresenter presenter;
    std::vector<std::size_t> pressed;
    ControlDevice simulator;
    simulator.name = "iPhone 16";
    AlertRequest alert =
        ControlPrompts::alertFor({"r-1", simulator, "\"Codex\" (codex, pid 42)", false}, false);
    presenter.show(alert, [&](std::size_t index) { pressed.push_back(index); });
    presenter.show({"r-2", "An agent needs your help", "Unlock the phone", {"Cancel", "Done"}, true},
                   [&](std::size_t index) { pressed.push_back(10 + index); });
    QApplication::processEvents();

    QWidget* first = presenter.window("r-1");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(button(first, "Don't Allow")->isDefault());
    if (const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOT")) {
        first->grab().toImage().save(keep);
    }

    button(first, "Allow All Simulators and Emulators")->click();
    button(presenter.window("r-2"), "Done")->click();
    // Index 2 of r-1, then index 1 of r-2 plus its offset of 10.
    EXPECT_EQ(pressed, (std::vector<std::size_t>{2, 11}));

    // Closing through the window counts as the first, cautious button, once.
    presenter.show({"r-3",
                    "Let x erase y?",
                    "Everything on this simulator is deleted.",
                    {"Don't Allow", "Allow"},
                    false},
                   [&](std::size_t index) { pressed.push_back(20 + index); });
    // The closed window is still found for the second close, which must not answer again: 20 stays
    // the last entry.
    presenter.window("r-3")->close();
    presenter.window("r-3")->close();
    EXPECT_EQ(pressed.back(), 20u);
    EXPECT_EQ(pressed.size(), 3u);

    presenter.close("r-1");
    EXPECT_FALSE(presenter.window("r-1"));
    presenter.close("unknown");
    QApplication::processEvents();
}

TEST(QtAlertPresenter, MenuItemGoesLastInTheLastMenuAndChecksOnlyWhenTold) {
    application();
    QMainWindow window;
    window.menuBar()->addMenu("Edit");
    QMenu* help = window.menuBar()->addMenu("Help");
    help->addAction("Obrisk Devices Help");
    QtAlertPresenter presenter(window.menuBar());
    int chosen = 0;
    auto item = presenter.addMenuItem(std::string(ControlPrompts::menuTitle), true, [&] { ++chosen; });
    ASSERT_TRUE(item);
    QAction* action = help->actions().last();
    EXPECT_EQ(action->text().toStdString(), ControlPrompts::menuTitle);
    EXPECT_TRUE(item->isChecked());
    // Qt flips a checkable action when it is triggered, so the presenter has to put the mark back.
    action->trigger();
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(item->isChecked()) << "unchanged until the setting changes";
    item->setChecked(false);
    EXPECT_FALSE(action->isChecked());

    QMainWindow bare;
    QtAlertPresenter withoutMenus(bare.menuBar());
    // Without a menu to put it in, or without a menu bar at all, there is no item.
    EXPECT_FALSE(withoutMenus.addMenuItem("x", false, [] {}));
    EXPECT_FALSE(QtAlertPresenter().addMenuItem("x", false, [] {}));
}

} // namespace
} // namespace obrisk
