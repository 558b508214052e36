#pragma once

// One application for the whole test program, on the offscreen platform, made before any thread
// runs; and a helper that lets queued work and paint events run.

#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QApplication;
class QImage;
struct QMetaObject;
class QObject;
class QString;
class QWidget;

namespace obrisk::test {

// The QT_QPA_PLATFORM the tests' application runs on: the offscreen platform with a desktop-sized
// screen from `screensFile`, unless `asked` names another platform or options of its own (nothing
// then changes).
std::optional<std::string> desktopSizedPlatform(const char* asked, const std::string& screensFile);
QApplication& qtApplication();
// Runs pending events (posted work, layouts, paints) for about `milliseconds`.
void settle(int milliseconds = 0);
// Delivers what is posted, round after round, until a round brings nothing more: a change's layout
// in as many passes as it takes, however slowly a loaded machine runs them. Timers do not run.
void settleLayouts();
// Runs pending events until `done` holds, for up to `limitMilliseconds` of wall time (a loaded
// machine may take far longer than an idle one to finish a read); says whether it held.
bool settleUntil(const std::function<bool()>& done, int limitMilliseconds = 60'000);
// Runs events until `widget`'s window is on screen (the platform says so after show(), not in it),
// then delivers what showing it posted, so its first paint is over; says whether it came on screen.
bool settleOnScreen(QWidget& widget);
// Whether a motion value or a widget's motion anywhere under `root` still moves.
bool anyMotionMoves(const QObject& root);
// Runs events until no motion under `root` moves (a spring passes its target before it rests);
// says whether it came to rest.
bool settleMotions(const QObject& root);
// Renders the widget and keeps the picture as build/<preset>/screenshots/<name>.png, for a person
// to look at; returns the picture.
QImage screenshot(QWidget& widget, const QString& name);
// A shown window of the application of `type` (a dialog the code under test opened on its own,
// say): `test::shownWindowOf(QFileDialog::staticMetaObject)`; none when no such window shows.
QWidget* shownWindowOf(const QMetaObject& type);

// The toolkit's messages that contain one of `parts` ("QPainter", say), kept while the collector
// lives; messages go on to the handler that was there before. One collector at a time.
class ToolkitMessages {
public:
    explicit ToolkitMessages(std::vector<std::string> parts);
    ~ToolkitMessages();
    ToolkitMessages(const ToolkitMessages&) = delete;
    ToolkitMessages& operator=(const ToolkitMessages&) = delete;

    const std::vector<std::string>& kept() const { return kept_; }

private:
    std::vector<std::string> parts_;
    std::vector<std::string> kept_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace obrisk::test
