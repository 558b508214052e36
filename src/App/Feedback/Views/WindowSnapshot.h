#pragma once

// A picture of the app's own stage window alone, for a report: the window's content at the
// screen's pixel density, without the pointer, the window's shadow or anything lying over it.
//
//   QWidget* stage = WindowSnapshot::stageWindow([](const QWidget* w) { return isStageWindow(w); });
//   std::string png = WindowSnapshot::capture(stage);   // throws WindowSnapshotFailure
//
// The picture is rendered from the window itself, never read off the screen, so no other
// application's window can end up in a report. Main thread only. Light header: Qt is forward
// declared.

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace obrisk {

class WindowSnapshotFailure : public std::exception {
public:
    // noWindow: no window, or one that is not visible; notShareable: not a window of this app.
    enum class Kind { noWindow, notShareable };

    explicit WindowSnapshotFailure(Kind kind) : kind_(kind) { }
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const WindowSnapshotFailure& a, const WindowSnapshotFailure& b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

class WindowSnapshot {
public:
    // The first of the application's top-level windows, in its window order, that `isStage`
    // accepts; nullptr when there is none.
    static QWidget* stageWindow(const std::function<bool(const QWidget*)>& isStage);

    // PNG bytes of `window`: its width and height in points times the device pixel ratio, each
    // with the fraction dropped. Throws WindowSnapshotFailure, or std::runtime_error with "The
    // screenshot could not be encoded." when the picture cannot be made.
    static std::string capture(QWidget* window);
};

} // namespace obrisk
