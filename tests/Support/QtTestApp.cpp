#include "QtTestApp.h"

#include "App/Kit/WidgetMotion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <string>

// Font configuration keeps a cache, and the HEVC encoder library a few small allocations, for the
// life of the process, never freed; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libx265.so\n";
}

namespace obrisk::test {

std::optional<std::string> desktopSizedPlatform(const char* asked, const std::string& screensFile) {
    // A plain offscreen platform (as a shell or a CI job may set it) would give an 800x600 screen
    // the window tests do not fit on; another platform, or one with options, is the runner's choice.
    std::string_view platform = asked ? asked : "";
    if (!platform.empty() && platform != "offscreen") {
        return std::nullopt;
    }
    return "offscreen:configfile=" + screensFile;
}

QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "app_shell_views_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // A desktop-sized offscreen screen, so stage frames have room as on a laptop.
        static QTemporaryDir folder;
        QString config = folder.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": 1440, "height": 900,
                           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        }
        file.close();
        if (std::optional<std::string> platform =
                desktopSizedPlatform(std::getenv("QT_QPA_PLATFORM"), config.toStdString())) {
            ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
        }
        // The window tests look at where views end up; the motion tests run their own clock.
        MotionValue::setInstant(true);
        return new QApplication(argc, argv);
    }();
    return *app;
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (milliseconds > 0) {
            QThread::msleep(1);
        }
    } while (timer.elapsed() < milliseconds);
    QApplication::processEvents();
}

namespace {

// Counts the posted events delivered while it lives: the kinds a layout's passes and what they
// move post, and queued calls.
class PostedEvents final : public QObject {
public:
    PostedEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~PostedEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    PostedEvents(const PostedEvents&) = delete;
    PostedEvents& operator=(const PostedEvents&) = delete;

    int delivered = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::MetaCall:
        case QEvent::UpdateRequest:
        case QEvent::PolishRequest:
        case QEvent::DeferredDelete:
            ++delivered;
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

void settleLayouts() {
    PostedEvents posted;
    // Each round delivers what was posted before it began; a widget that asks to be painted
    // again from its own paint would never let the rounds end, so they stop at a bound.
    for (int round = 0; round < 100; ++round) {
        int before = posted.delivered;
        QCoreApplication::sendPostedEvents();
        if (posted.delivered == before) {
            return;
        }
    }
}

bool settleUntil(const std::function<bool()>& done, int limitMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMilliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QApplication::processEvents();
    return true;
}

bool settleOnScreen(QWidget& widget) {
    const bool shown =
        settleUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); });
    settleLayouts();
    return shown;
}

bool settleMotions(const QObject& root) {
    return settleUntil([&] { return !anyMotionMoves(root); });
}

bool anyMotionMoves(const QObject& root) {
    // Motion values are plain objects, known by their class alone.
    const QList<QObject*> objects = root.findChildren<QObject*>();
    return std::any_of(objects.begin(), objects.end(), [](QObject* object) {
        auto* value = dynamic_cast<MotionValue*>(object);
        auto* widget = dynamic_cast<WidgetMotion*>(object);
        return (value != nullptr && value->isMoving()) || (widget != nullptr && widget->isMoving());
    });
}

QImage screenshot(QWidget& widget, const QString& name) {
    QImage picture = widget.grab().toImage();
    QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    folder.mkpath(QStringLiteral("."));
    picture.save(folder.filePath(name + QStringLiteral(".png")));
    return picture;
}

QWidget* shownWindowOf(const QMetaObject& type) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (type.cast(window) != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

namespace {
ToolkitMessages* collecting = nullptr;
} // namespace

ToolkitMessages::ToolkitMessages(std::vector<std::string> parts) : parts_(std::move(parts)) {
    collecting = this;
    previous_ =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (collecting != nullptr) {
                std::string message = text.toStdString();
                for (const std::string& part : collecting->parts_) {
                    if (message.find(part) != std::string::npos) {
                        collecting->kept_.push_back(message);
                        break;
                    }
                }
                if (collecting->previous_ != nullptr) {
                    collecting->previous_(type, context, text);
                }
            }
        });
}

ToolkitMessages::~ToolkitMessages() {
    qInstallMessageHandler(previous_);
    collecting = nullptr;
}

} // namespace obrisk::test
