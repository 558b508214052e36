/*
 * Drives the real open dialog, clipboard and screen wrappers against a running Qt application. The
 * dialog tests start a pick as a coroutine on the Qt executor, let events run until the dialog
 * shows, act on it from outside, then wait for the coroutine to store its answer. That answer has
 * two layers: the outer optional says whether the pick has finished, the inner one whether a path
 * was chosen. Each test calls qtApplication() before it touches Qt, because widgets and the
 * clipboard need an application object.
 */
#include "App/Shell/Views/DesktopQt.h"

#include "App/Kit/QtMainExecutor.h"
#include "QtTestApp.h"
#include "Runtime/Actor.h"
#include "Runtime/Paths.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace obrisk {
namespace {

namespace desktopQtTest {

namespace fs = std::filesystem;

// Both arguments are references held across the wait, so the picker and the result must outlive
// the coroutine. The result stays unset until the dialog is answered; a dismissal then stores a
// set outer optional with an empty inner one.
boost::asio::awaitable<void> pickInto(QtFilePicker& picker, std::optional<std::optional<fs::path>>& out) {
    out = co_await picker.chooseToOpen({.title = "Install App", .files = true, .folders = true});
}

// The lookup goes by meta-object and the cast is unchecked, so the class asked for and the class
// cast to have to stay the same. Callers treat null as no dialog on screen.
QFileDialog* openDialog() {
    return static_cast<QFileDialog*>(test::shownWindowOf(QFileDialog::staticMetaObject));
}

// What the person picks in the Install App dialog by typing each name in turn and pressing Open.
std::optional<std::optional<fs::path>> pickByTyping(const std::vector<fs::path>& typed) {
    // The coroutine refers to these three locals, which is why the function ends a dialog that is
    // still up before it returns.
    QtMainExecutor main;
    QtFilePicker picker;
    std::optional<std::optional<fs::path>> picked;
    spawnDetached(main.executor(), pickInto(picker, picked), "pick a file");
    test::settleUntil([] { return openDialog() != nullptr; });
    for (const fs::path& name : typed) {
        QFileDialog* dialog = openDialog();
        // ASSERT_ macros need a function that returns void, so the failure is recorded by hand,
        // and the break still reaches the closing step below.
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog to type " << name << " into";
            break;
        }
        // This is the object name Qt gives the field inside its own widget dialog; a native system
        // dialog would have no such child.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field == nullptr) {
            ADD_FAILURE() << "the dialog has no file name field";
            break;
        }
        // Read before the accept, as the wait below detects an opened folder by comparing against
        // it.
        const QString folder = dialog->directory().absolutePath();
        field->setText(QString::fromStdString(name.string()));
        // The slot is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept"); // Open, as the person presses it
        // Either the pick is answered or the dialog opened the folder named, for the next name.
        test::settleUntil([&] {
            // Looked up afresh on each check, because the accept may have closed the dialog.
            QFileDialog* open = openDialog();
            return picked.has_value() || (open != nullptr && open->directory().absolutePath() != folder);
        });
    }
    // When the last name only opened a folder, nobody has answered yet. Rejecting finishes the
    // coroutine and gives the caller a set outer optional holding no path.
    if (QFileDialog* left = openDialog()) {
        left->reject();
        test::settleUntil([&] { return picked.has_value(); });
    }
    return picked;
}

} // namespace desktopQtTest

// The toolkit's dialog opens a folder it is given; an app bundle is a folder the person chooses.
TEST(DesktopQt, TheOpenDialogChoosesAnAppBundleAndOpensAPlainFolder) {
    namespace fs = std::filesystem;
    using desktopQtTest::pickByTyping;
    test::qtApplication();
    PrivateFolder folder("file-picker");
    fs::create_directories(folder.path() / "Groceries.app");
    fs::create_directories(folder.path() / "builds" / ".hidden");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // dialog lists the folder.
    std::ofstream(folder.path() / "builds" / "notes.apk") << "apk";

    EXPECT_EQ(pickByTyping({folder.path() / "Groceries.app"}), folder.path() / "Groceries.app");
    // Takes two rounds: the full path opens builds, then the bare name is resolved against the
    // folder the dialog now shows.
    EXPECT_EQ(pickByTyping({folder.path() / "builds", "notes.apk"}), folder.path() / "builds" / "notes.apk")
        << "the plain folder opened, and its file was chosen by name there";
    // The expected value is answered, but with no path. A plain std::nullopt would instead mean
    // that the pick never finished.
    EXPECT_EQ(pickByTyping({folder.path() / "builds" / ".hidden"}),
              std::make_optional(std::optional<fs::path>()))
        << "a hidden folder is no package: it opened, and the person closed the dialog";
}

// The app is often started from a launcher or a script in some other folder: the install dialog
// opens in the person's home, not in the folder the app happened to start in.
TEST(DesktopQt, TheOpenDialogStartsInTheHomeFolderNotTheWorkingFolder) {
    namespace fs = std::filesystem;
    test::qtApplication();
    PrivateFolder elsewhere("working-folder");
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // first ASSERT, which could otherwise leave the test early with the folder changed.
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());
    QtMainExecutor main;
    QtFilePicker picker;
    std::optional<std::optional<fs::path>> picked;
    spawnDetached(main.executor(), desktopQtTest::pickInto(picker, picked), "pick a file");
    test::settleUntil([] { return desktopQtTest::openDialog() != nullptr; }, 20'000);
    QFileDialog* dialog = desktopQtTest::openDialog();
    fs::current_path(before);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), QDir::homePath().toStdString());
    EXPECT_NE(dialog->directory().absolutePath().toStdString(), elsewhere.path().string());
    // Ends the pick and waits for it while the picker and the result are still in scope.
    dialog->reject();
    EXPECT_TRUE(test::settleUntil([&] { return picked.has_value(); }, 20'000));
}

TEST(DesktopQt, ThePasteboardGivesTextAndTakesOnlyThePNG) {
    test::qtApplication();
    QtPasteboard pasteboard;
    // The clipboard is shared by the whole test process, so text from an earlier test has to go
    // first.
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    QGuiApplication::clipboard()->setText(QStringLiteral("two\nlines é"));
    EXPECT_EQ(pasteboard.text(), "two\nlines \u00e9");

    // The length is given because the data holds a zero byte: 8 bytes before it, the zero, and 4
    // after make 13. Built from the bare literal, the string would stop after 8.
    std::string png("\x89PNG\r\n\x1a\n\0rest", 13);
    pasteboard.setPNG(png);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Comparing the whole list proves that no other format was left beside the image.
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("image/png")}) << "the text is gone";
    QByteArray held = data->data(QStringLiteral("image/png"));
    EXPECT_EQ(std::string(held.constData(), static_cast<std::size_t>(held.size())), png);
    EXPECT_EQ(pasteboard.text(), std::nullopt);
}

TEST(DesktopQt, ScreenMetricsFollowTheFocusWindowAndFallBackToTheMainScreen) {
    test::qtApplication();
    QtScreenMetrics screens;
    auto area = screens.visibleArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 1440);
    EXPECT_EQ(area->height, 900);
    // A window from an earlier test may still have the focus, so the empty answer is expected only
    // when none has.
    if (!QGuiApplication::focusWindow()) {
        EXPECT_EQ(screens.keyWindowScale(), std::nullopt);
    }
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    test::settleUntil([] { return QGuiApplication::focusWindow() != nullptr; });
    // A platform may refuse to give the window focus; the scale is then not checked.
    if (QGuiApplication::focusWindow()) {
        EXPECT_EQ(screens.keyWindowScale(), 1.0);
    }
}

TEST(QtTestApp, TheTestsScreenIsDesktopSizedUnlessTheRunnerChoseAnotherPlatform) {
    const std::string screens = "/tmp/screens.json";
    // An unset, an empty and a plain offscreen choice all get the screen file. A choice that names
    // another platform, or already carries its own configuration, yields nullopt.
    EXPECT_EQ(test::desktopSizedPlatform(nullptr, screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("", screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("offscreen", screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("xcb", screens), std::nullopt);
    EXPECT_EQ(test::desktopSizedPlatform("offscreen:configfile=/elsewhere.json", screens), std::nullopt);

    test::qtApplication();
    // The size comes from the offscreen configuration, so a run on a real display skips this
    // check.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1440, 900));
    }
}

} // namespace
} // namespace obrisk
