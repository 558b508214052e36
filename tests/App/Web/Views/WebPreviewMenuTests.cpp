// The browser viewer's commands on the offscreen platform: where they join the menu bar, what
// "Open in Browser" opens, and the consent question on the stage window.
#include "App/Web/Views/WebPreviewMenu.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebPreview.h"
#include "QtTestApp.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(WebPreviewMenu, EndsTheHelpMenuAndHandsTheOpenerAPrivatePageNeverALink) {
    test::qtApplication();
    LoopMainExecutor main;
    QMainWindow stage;
    QMenuBar* bar = stage.menuBar();
    bar->addMenu(QStringLiteral("Device"));
    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Send Feedback…"));
    // Help already holds one action, so the menu must append after it: index 0 is the old entry, 1
    // the separator, 2 the open command and 3 the share toggle. The indexes used below depend on
    // that order.
    WebPreviewMenu menu(main, bar, &stage, nullptr, nullptr);
    const auto items = help->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("Open in Browser"));
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_B));
    EXPECT_EQ(items[3]->text(), QStringLiteral("Share on Network…"));
    EXPECT_TRUE(items[3]->isCheckable());
    EXPECT_FALSE(items[3]->isChecked());

    std::vector<std::string> opened;
    // Replaced before anything is triggered, so no real browser starts. Returning true reports
    // that the opener started, and the failure callback is ignored.
    menu.openURL = [&](const std::string& url, std::function<void()>) {
        opened.push_back(url);
        return true;
    };
    // Triggered twice on purpose: the second run has to replace the page made by the first, which
    // the existence check on opened[0] relies on.
    items[2]->trigger();
    items[2]->trigger();
    ASSERT_EQ(opened.size(), 2u);
    // The opener is handed a private page, never a link: what it and the browser carry in their
    // arguments (readable by every account) opens nothing.
    const std::string link = *menu.preview().link();
    const std::string token = link.substr(link.find("/s/") + 3, 64);
    std::vector<std::string> forwardedTo;
    for (const auto& argument : opened) {
        ASSERT_TRUE(argument.starts_with("file:///")) << argument;
        EXPECT_EQ(argument.find(token), std::string::npos);
        EXPECT_EQ(argument.find("/s/"), std::string::npos) << argument;
    }
    EXPECT_FALSE(std::filesystem::exists(QUrl(QString::fromStdString(opened[0])).toLocalFile().toStdString()))
        << "the page made before is gone";
    // The opener received a file URL, so it is turned back into a plain path before stat and
    // ifstream can use it.
    const std::filesystem::path page = QUrl(QString::fromStdString(opened[1])).toLocalFile().toStdString();
    struct stat status { };
    ASSERT_EQ(::stat(page.c_str(), &status), 0);
    // The mask drops the file type bits, so a regular file's 0100600 compares as 0600: readable
    // and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream in(page);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The page does the forwarding itself, to the loopback address, so the address the browser
    // ends up at is read from the file and not from the opener's argument.
    const auto at = text.find("url=http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << "it forwards to a one-shot link";

    // A share the person cancels changes nothing; one that finishes copies the link and checks the item.
    if (auto address = WebPreview::networkAddress()) {
        // This part runs only where the machine has a network address; elsewhere it is skipped and
        // the test still passes.
        std::vector<std::string> copied, told;
        menu.copy = [&](const std::string& text) { copied.push_back(text); };
        menu.inform = [&](const std::string& message, const std::string&) { told.push_back(message); };
        menu.confirmShare = [](const std::string&) { return false; };
        // Triggering a checkable action flips its check mark before the handler runs, so a refused
        // share has to clear the mark again.
        items[3]->trigger();
        EXPECT_FALSE(items[3]->isChecked());
        EXPECT_TRUE(copied.empty());
        menu.confirmShare = [](const std::string&) { return true; };
        items[3]->trigger();
        EXPECT_TRUE(items[3]->isChecked());
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_TRUE(copied[0].starts_with("http://" + *address + ":"));
        EXPECT_EQ(told, std::vector<std::string>{"Link copied"});
        // Triggering the checked item stops the share: both the mark and the preview's own state
        // must go back to off.
        items[3]->trigger();
        EXPECT_FALSE(items[3]->isChecked());
        EXPECT_FALSE(menu.preview().isSharing());
    }
}

TEST(WebPreviewMenu, WithNoBrowserTheLinkIsShownCopiedAndLoggedWithoutItsToken) {
    test::qtApplication();
    LoopMainExecutor main;
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Help"));
    WebPreviewMenu menu(main, &bar, nullptr, nullptr, nullptr);
    std::vector<std::string> copied, told, logged;
    menu.openURL = [](const std::string&, std::function<void()>) { return false; };
    menu.copy = [&](const std::string& text) { copied.push_back(text); };
    // Both parts are joined into one string, so the checks below can cover the heading and the
    // link in the detail text together.
    menu.inform = [&](const std::string& message, const std::string& informative) {
        told.push_back(message + " | " + informative);
    };
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    menu.openItem()->trigger();
    // The sink captures the local vector by reference, so it is removed before that vector goes
    // out of scope. It is set only around the trigger, which keeps the count at the one expected
    // message.
    setLogSink({});

    const auto link = *menu.preview().link();
    const auto token = link.substr(link.find("/s/") + 3, 64);
    // Asking the preview for its link after the trigger must give the same link that was copied,
    // so the link stays stable between the two calls.
    EXPECT_EQ(copied, std::vector<std::string>{link});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("No browser opened | ")) << told[0];
    EXPECT_NE(told[0].find(link), std::string::npos) << "the link is in the window";
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(WebPreviewMenu::redactedLink(link)), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find(token), std::string::npos) << "the log never holds the token";
    EXPECT_EQ(WebPreviewMenu::redactedLink(link).find(token), std::string::npos);
}

// The desktop's opener starts but gives up (no browser configured): the person still gets the
// link, as when nothing started at all. An opener that succeeds says nothing.
TEST(WebPreviewMenu, AnOpenerThatFailsAfterStartingStillHandsOverTheLink) {
    test::qtApplication();
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    auto opener = [&](int code) {
        // Truncate lets a later call swap the exit code in place: opener(3) leaves a script whose
        // second line is "exit 3". The file is closed and made executable before anything tries to
        // run it.
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(code).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    const QByteArray path = qgetenv("PATH");
    // The temporary directory goes first in PATH, so the fake xdg-open is found ahead of an
    // installed one. The saved value is put back at the end of the test.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);

    int failures = 0;
    opener(3); // xdg-open's "no tool found to open the link"
    // The script does start, so the call returns true; its exit code 3 arrives later through the
    // callback, which is why the test has to wait for the count.
    EXPECT_TRUE(openWithDesktop("http://127.0.0.1:1/s/x/", [&] { ++failures; }));
    EXPECT_TRUE(test::settleUntil([&] { return failures == 1; }, 10'000));

    LoopMainExecutor main;
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Help"));
    WebPreviewMenu menu(main, &bar, nullptr, nullptr, nullptr);
    std::vector<std::string> copied, told;
    menu.copy = [&](const std::string& text) { copied.push_back(text); };
    menu.inform = [&](const std::string& message, const std::string&) { told.push_back(message); };
    // openURL is left as the menu set it, so this goes through the script that still exits with 3.
    menu.openItem()->trigger();
    EXPECT_TRUE(test::settleUntil([&] { return !told.empty(); }, 10'000));
    EXPECT_EQ(told, std::vector<std::string>{"No browser opened"});
    EXPECT_EQ(copied, std::vector<std::string>{*menu.preview().link()});

    opener(0);
    bool quiet = true;
    EXPECT_TRUE(openWithDesktop("http://127.0.0.1:1/s/x/", [&] { quiet = false; }));
    // The process is a child of the application object. Seeing it here gives the wait below a
    // meaning: an empty list then says that it finished, not that it never existed.
    ASSERT_NE(qApp->findChild<QProcess*>(), nullptr);
    EXPECT_TRUE(test::settleUntil([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 10'000));
    // Checked only after the process is gone, since a failure callback could otherwise still be on
    // its way.
    EXPECT_TRUE(quiet);
    qputenv("PATH", path);
}

// The network warning's safe choice is the default: Enter or Escape cancels.
TEST(WebPreviewMenu, TheShareWarningDefaultsToCancel) {
    test::qtApplication();
    QPushButton* share = nullptr;
    auto alert = shareWarning(nullptr, "192.168.1.20", &share);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->text(), QStringLiteral("Share"));
    ASSERT_NE(alert->defaultButton(), nullptr);
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->escapeButton(), alert->defaultButton());
    // indexOf gives -1 when nothing matches, so this demands that the warning names the address
    // passed in.
    EXPECT_NE(alert->informativeText().indexOf(QStringLiteral("reach 192.168.1.20 can watch")), -1);
    alert->show();
    test::settleLayouts();
    test::screenshot(*alert, QStringLiteral("share-warning"));
}

TEST(WebPreviewMenu, NoMenuBarNoCommands) {
    test::qtApplication();
    LoopMainExecutor main;
    QMenuBar empty;
    WebPreviewMenu menu(main, &empty, nullptr, nullptr, nullptr);
    // With no menu to join there is no action, so callers of openItem() must expect null.
    EXPECT_EQ(menu.openItem(), nullptr);
    EXPECT_TRUE(menu.preview().link().has_value()) << "the hub and the link work without menu items";
}

TEST(WebConsent, AsksOnTheStageWindowAndAnswersOnce) {
    test::qtApplication();
    QWidget stage;
    stage.resize(520, 360);
    stage.show();
    std::vector<bool> answers;
    const auto question =
        WebGrantQuestion::of({"P1", "Ana's Pixel", ControlDeviceKind::androidPhone, 1}, WebAccess::control);
    askOnStage(&stage, question.message, question.informative, true,
               [&](bool allowed) { answers.push_back(allowed); });
    test::settleLayouts();
    // The question is a child of the stage window, and askOnStage has returned while it is still
    // unanswered.
    auto* alert = stage.findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("A browser wants to control Ana's Pixel"));
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Don't Allow"));
    test::screenshot(*alert, QStringLiteral("web-consent"));
    QPushButton* refuse = nullptr;
    QPushButton* allow = nullptr;
    // The conditional picks which pointer to assign: the button labelled "Allow" goes to allow,
    // any other to refuse. The assertion after the loop catches either one missing.
    for (auto* button : alert->findChildren<QPushButton*>()) {
        (button->text() == QStringLiteral("Allow") ? allow : refuse) = button;
    }
    ASSERT_TRUE(refuse && allow);
    // The order of the agents' prompt: refusal on the left.
    EXPECT_LT(refuse->mapTo(alert, QPoint()).x(), allow->mapTo(alert, QPoint()).x());
    EXPECT_EQ(alert->escapeButton(), refuse);
    allow->click();
    test::settleLayouts();
    // Exactly one answer: closing the box after the click must not add a refusal.
    EXPECT_EQ(answers, std::vector<bool>{true});

    askOnStage(nullptr, "m", "i", false, [&](bool allowed) { answers.push_back(allowed); });
    // No event processing happens between the call and this check, so the refusal has to be given
    // before askOnStage returns.
    EXPECT_EQ(answers, (std::vector<bool>{true, false})) << "no stage window: no";

    // A page that closes takes its question off the window: the answer is no.
    auto withdraw = askOnStage(&stage, question.message, question.informative, true,
                               [&](bool allowed) { answers.push_back(allowed); });
    test::settleLayouts();
    ASSERT_FALSE(stage.findChildren<QMessageBox*>().isEmpty());
    // last() takes the newest box, and QPointer turns null once that box is destroyed, so it can
    // be tested safely after the withdrawal.
    QPointer<QMessageBox> shown = stage.findChildren<QMessageBox*>().last();
    ASSERT_TRUE(withdraw);
    withdraw();
    test::settleLayouts();
    EXPECT_TRUE(shown.isNull());
    // The withdrawal adds one more false to the two earlier answers.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    withdraw(); // harmless once gone
}

} // namespace
} // namespace obrisk
