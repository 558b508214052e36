#include "WebPreviewMenu.h"

#include "App/Kit/WidgetSurface.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Web/WebPreview.h"
#include "Runtime/Log.h"
#include "Runtime/Paths.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdlib>

namespace obrisk {

namespace {

struct NoDevices : WebDeviceDirectory {
    std::vector<WebDevice> devices() const override { return {}; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return nullptr; }
};

// Passes every event on; reports mouse presses, key presses and wheel turns in the app's windows.
class EventWatch final : public QObject {
public:
    explicit EventWatch(std::function<void(const WebWindowEvent&)> report) : report_(std::move(report)) {
        qApp->installEventFilter(this);
    }
    ~EventWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        std::optional<WebWindowEvent::Kind> kind;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                kind = WebWindowEvent::Kind::mouseDown;
            } else if (mouse->button() == Qt::RightButton) {
                kind = WebWindowEvent::Kind::rightMouseDown;
            }
            break;
        }
        case QEvent::KeyPress:
            kind = WebWindowEvent::Kind::keyDown;
            break;
        case QEvent::Wheel:
            kind = WebWindowEvent::Kind::scroll;
            break;
        default:
            break;
        }
        if (kind && widget != nullptr && event->spontaneous()) {
            report_({*kind, widget->window(), widget});
        }
        return false;
    }

private:
    std::function<void(const WebWindowEvent&)> report_;
};

QWidget* pictureOf(const std::shared_ptr<DeviceSurface>& surface) {
    auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
    return drawn != nullptr ? drawn->widget() : nullptr;
}

} // namespace

std::function<void()> askOnStage(QWidget* stage, const std::string& message, const std::string& informative,
                                 bool selfTest, std::function<void(bool)> answer) {
    if (stage == nullptr) {
        answer(false);
        return nullptr;
    }
    if (selfTest) {
        stage->lower();
    } else {
        stage->show();
        stage->raise();
        stage->activateWindow();
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(message),
                                  QMessageBox::NoButton, stage);
    alert->setInformativeText(QString::fromStdString(informative));
    // Placed as the agents' prompt places them, refusal first, whatever order the desktop's
    // button layout would give to accept and reject roles.
    QPushButton* refuse = alert->addButton(QStringLiteral("Don't Allow"), QMessageBox::ActionRole);
    QPushButton* allow = alert->addButton(QStringLiteral("Allow"), QMessageBox::ActionRole);
    alert->setDefaultButton(refuse);
    alert->setEscapeButton(refuse);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, answer = std::move(answer)](bool allowed) {
        if (!*answered) {
            *answered = true;
            answer(allowed);
        }
    };
    // Left unanswered for 120 s, the question ends as "Don't Allow".
    auto* timeout = new QTimer(alert);
    timeout->setSingleShot(true);
    QObject::connect(timeout, &QTimer::timeout, alert, [refuse] { refuse->click(); });
    timeout->start(120000);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [finish, allow](QAbstractButton* button) { finish(button == allow); });
    QObject::connect(alert, &QObject::destroyed, [finish] { finish(false); });
    alert->open();
    QPointer<QMessageBox> shown(alert);
    return [shown, finish] {
        finish(false);
        delete shown.data();
    };
}

std::function<std::optional<std::string>(const WebWindowEvent&)> shownDevicePicture(ShownDeviceModel& shown) {
    return [model = &shown](const WebWindowEvent& event) -> std::optional<std::string> {
        auto id = model->selectedID.get();
        if (!id) {
            return std::nullopt;
        }
        QWidget* picture = pictureOf(model->currentSurface());
        if (picture == nullptr || picture->window() != event.window) {
            return std::nullopt;
        }
        if (event.kind == WebWindowEvent::Kind::keyDown) {
            return id;
        }
        auto* target = static_cast<const QWidget*>(event.target);
        if (target == picture || picture->isAncestorOf(target)) {
            return id;
        }
        return std::nullopt;
    };
}

WebPreviewMenu::WebPreviewMenu(
    MainExecutor& main, QMenuBar* bar, QWidget* stage, std::shared_ptr<WebDeviceDirectory> directory,
    std::function<std::optional<std::string>(const WebWindowEvent&)> windowDevice) {
    const bool selfTest = std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
    QPointer<QWidget> stageWindow(stage);
    auto asker = [stageWindow, selfTest](const WebDevice& device, WebAccess access,
                                         std::function<void(bool)> answer) {
        const auto question = WebGrantQuestion::of(device, access);
        return askOnStage(stageWindow.data(), question.message, question.informative, selfTest,
                          std::move(answer));
    };
    auto installMonitor = [](std::function<void(const WebWindowEvent&)> report) {
        auto watch = std::make_shared<EventWatch>(std::move(report));
        return std::function<void()>([watch]() mutable { watch.reset(); });
    };
    preview_ = std::make_unique<WebPreview>(main, directory ? directory : std::make_shared<NoDevices>(),
                                            asker, installMonitor, Paths::process().applicationSupport());
    if (windowDevice) {
        preview_->hub()->windowDevice = std::move(windowDevice);
    }

    openURL = [](const std::string& url, std::function<void()> failed) {
        return openWithDesktop(url, std::move(failed));
    };
    confirmShare = [stageWindow](const std::string& address) {
        QPushButton* share = nullptr;
        auto alert = shareWarning(stageWindow.data(), address, &share);
        alert->exec();
        return alert->clickedButton() == share;
    };
    inform = [stageWindow](const std::string& message, const std::string& informative) {
        QMessageBox alert(QMessageBox::Information, QString(), QString::fromStdString(message),
                          QMessageBox::Ok, stageWindow.data());
        alert.setInformativeText(QString::fromStdString(informative));
        alert.exec();
    };
    copy = [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    };

    if (bar == nullptr) {
        return;
    }
    const auto actions = bar->actions();
    if (actions.isEmpty() || actions.last()->menu() == nullptr) {
        return;
    }
    QMenu* last = actions.last()->menu();
    last->addSeparator();
    open_ = last->addAction(QStringLiteral("Open in Browser"));
    open_->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_B));
    QObject::connect(open_, &QAction::triggered, [this] { openInBrowser(); });
    share_ = last->addAction(QStringLiteral("Share on Network…"));
    share_->setCheckable(true);
    QObject::connect(share_, &QAction::triggered, [this] { toggleShare(); });
    // The compact window hides the menu bar; the window holding the actions keeps their keys.
    if (stage != nullptr) {
        stage->addAction(open_);
        stage->addAction(share_);
    }
}

WebPreviewMenu::~WebPreviewMenu() = default;

void WebPreviewMenu::openInBrowser() {
    auto url = preview_->link();
    if (!url) {
        inform("The browser viewer couldn't start", "No port on this machine could be opened for it.");
        return;
    }
    auto failed = [this, alive = std::weak_ptr<char>(life_), link = *url] {
        if (alive.expired()) {
            return; // the menu went away while the opener ran
        }
        noBrowser(link);
    };
    // The opener and the browser it starts carry what they open in their arguments, which every
    // account can read: they get a private page that forwards to a one-shot link, never a link.
    const auto page = preview_->forwardingPage();
    if (!page ||
        !openURL(QUrl::fromLocalFile(QString::fromStdString(page->string())).toString().toStdString(),
                 failed)) {
        noBrowser(*url);
    }
}

void WebPreviewMenu::noBrowser(const std::string& url) {
    // No browser took the link: the person gets it by hand. The log leaves the token out, since
    // whoever holds the link can watch the devices.
    copy(url);
    Logger("web").notice("no browser opened the viewer's link; it was shown and copied: {}",
                         redactedLink(url));
    inform("No browser opened", "Open this link in a browser (it is copied):\n" + url);
}

bool openWithDesktop(const std::string& url, std::function<void()> failed, int patienceMs) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    }
    auto* process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({QString::fromStdString(url)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto report = std::make_shared<std::function<void()>>(std::move(failed));
    auto started = std::chrono::steady_clock::now();
    auto once = [report] {
        if (*report) {
            auto call = std::move(*report);
            *report = nullptr;
            call();
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, once, started, patienceMs](int code, QProcess::ExitStatus status) {
                         const auto ran = std::chrono::steady_clock::now() - started;
                         if ((code != 0 || status != QProcess::NormalExit) &&
                             ran < std::chrono::milliseconds(patienceMs)) {
                             once();
                         }
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(3000)) {
        delete process;
        return false;
    }
    return true;
}

std::unique_ptr<QMessageBox> shareWarning(QWidget* parent, const std::string& address,
                                          QPushButton** shareButton) {
    auto alert = std::make_unique<QMessageBox>(QMessageBox::Warning, QString(),
                                               QStringLiteral("Share devices with another machine?"),
                                               QMessageBox::NoButton, parent);
    alert->setInformativeText(
        QStringLiteral(
            "Anyone with the link who can reach %1 can watch these devices, and this traffic isn't "
            "encrypted, so use it only on a network you trust. Physical phones are still asked "
            "about here.")
            .arg(QString::fromStdString(address)));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* share = alert->addButton(QStringLiteral("Share"), QMessageBox::AcceptRole);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    if (shareButton != nullptr) {
        *shareButton = share;
    }
    return alert;
}

std::string WebPreviewMenu::redactedLink(const std::string& url) {
    const auto at = url.find("/s/");
    if (at == std::string::npos) {
        return url;
    }
    const auto end = url.find('/', at + 3);
    return url.substr(0, at + 3) + "<redacted>" + (end == std::string::npos ? "" : url.substr(end));
}

void WebPreviewMenu::toggleShare() {
    auto settle = [this] {
        if (share_ != nullptr) {
            share_->setChecked(preview_->isSharing());
        }
    };
    if (preview_->isSharing()) {
        preview_->stopSharing();
        settle();
        return;
    }
    const auto address = WebPreview::networkAddress();
    if (!address) {
        settle();
        inform("No network to share on", "");
        return;
    }
    if (!confirmShare(*address)) {
        settle();
        return;
    }
    const auto link = preview_->share(*address);
    settle();
    if (!link) {
        return;
    }
    copy(*link);
    inform("Link copied", "Choose Share on Network again to stop sharing.");
}

} // namespace obrisk
