#include "App/Control/Views/AlertWindowProcess.h"

#include "App/Control/AlertWindows.h"
#include "App/Control/Views/QtAlertPresenter.h"
#include "Runtime/Environment.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace {

// Far above any alert's line (a message is cut to 2000 characters).
constexpr std::size_t longestLine = 1 << 20;

// The first line of standard input without its newline; none when the input ends first.
std::optional<std::string> firstLine() {
    std::string line;
    for (char byte = 0;;) {
        ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || line.size() > longestLine) {
            return std::nullopt;
        }
        if (byte == '\n') {
            return line;
        }
        line.push_back(byte);
    }
}

// The toolkit's platforms to try in turn: the one for the display the environment names, then the
// offscreen one, only so that a display that does not answer ends this process quietly (the
// toolkit would end it with a fatal error) and is told apart from one that shows the alert.
std::string platforms(const std::map<std::string, std::string>& environment) {
    auto named = [&](const char* name) {
        auto found = environment.find(name);
        return found != environment.end() && !found->second.empty() ? found->second : std::string();
    };
    std::string first = named("QT_QPA_PLATFORM");
    if (first.empty()) {
        first = named("DISPLAY").empty() ? "wayland" : "xcb";
    }
    return first + ";offscreen";
}

int showAlert(const char* program) {
    std::optional<std::string> line = firstLine();
    std::optional<AlertRequest> alert = line ? AlertWindows::read(*line) : std::nullopt;
    if (!alert) {
        return 2;
    }
    std::string name = program;
    std::string platformFlag = "-platform";
    std::string platform = platforms(processEnvironment());
    std::vector<char*> arguments{name.data(), platformFlag.data(), platform.data(), nullptr};
    int count = 3;
    QApplication::setApplicationName(QStringLiteral("Obrisk Devices"));
    QApplication::setDesktopFileName(QStringLiteral("obrisk-devices"));
    QApplication application(count, arguments.data());
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return 3;
    }
    QApplication::setQuitOnLastWindowClosed(false);

    QtAlertPresenter presenter;
    presenter.show(std::move(*alert), [](std::size_t button) {
        std::string said = std::to_string(button) + "\n";
        // Nobody reads it once the app has gone; the window ends either way.
        [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, said.data(), said.size());
        QCoreApplication::exit(0);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char bytes[256];
        ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
        }
    });
    return QApplication::exec();
}

} // namespace

void runAlertWindowIfRequested(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != AlertWindows::argument) {
        return;
    }
    std::exit(showAlert(argv[0]));
}

} // namespace obrisk
