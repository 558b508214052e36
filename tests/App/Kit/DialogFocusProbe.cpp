// Shows a window that has the keyboard and then a device dialog over it, on the X display named in
// DISPLAY, and prints what the X server says of them once the dialog's panel is on screen: which of
// the two has the input focus ("focus: dialog", "focus: window" or "focus: other") and whether the
// panel is stacked above or below the window ("stack: above" or "stack: below").
//
//   kit_dialog_focus_probe [--self-test]
//
// Its requests go on the toolkit's own connection after everything the toolkit asked for, so the
// answers include every focus change and restacking the dialog made. Exits 2 when a window never
// comes on screen.

#include "App/Kit/DeviceDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

bool settleUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    obrisk::DeviceDialog::setSelfTest(argc > 1 && std::string(argv[1]) == "--self-test");
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        std::puts("not on X");
        return 2;
    }
    xcb_connection_t* connection = x11->connection();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Typing"));
    window.setGeometry(100, 100, 600, 400);
    auto* typing = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    typing->setFocus();
    if (!settleUntil([&] { return QApplication::activeWindow() == &window; })) {
        std::puts("the window never had the keyboard");
        return 2;
    }

    obrisk::Observable<bool> shown{false};
    obrisk::DeviceDialog dialog(
        QStringLiteral("Device Info"), shown,
        [](std::shared_ptr<obrisk::DeviceDialogDismissal>) -> QWidget* { return new QLineEdit; }, &window);
    shown.set(true);
    QWidget* panel = dialog.panel();
    if (panel == nullptr || !settleUntil([&] {
            return panel->windowHandle() != nullptr && panel->windowHandle()->isExposed();
        })) {
        std::puts("the dialog never came on screen");
        return 2;
    }

    const auto windowID = static_cast<xcb_window_t>(window.winId());
    const auto panelID = static_cast<xcb_window_t>(panel->winId());
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    const char* focused = !focus                     ? "other"
                          : focus->focus == panelID  ? "dialog"
                          : focus->focus == windowID ? "window"
                                                     : "other";
    std::printf("focus: %s\n", focused);

    // The root's children come bottom to top.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    int windowAt = -1;
    int panelAt = -1;
    if (tree) {
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            windowAt = children[i] == windowID ? i : windowAt;
            panelAt = children[i] == panelID ? i : panelAt;
        }
    }
    std::printf("stack: %s\n", panelAt > windowAt ? "above" : "below");
    std::fflush(stdout);
    return 0;
}
