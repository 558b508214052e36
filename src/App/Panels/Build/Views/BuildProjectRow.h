#pragma once

// One project of the Build panel: its kind's symbol, its name, its kind with when it was last used
// (or the folder it lies in), and on a live device its Launch and Build & Run buttons. A click makes
// it the project opened for the device; the open row unfolds its project and scheme or module
// choosers and, while a build runs, the phase with Cancel. A spinner shows while it is being opened,
// built or launched; every row's buttons wait, with the reason, while any build or launch runs.
//
//   auto* row = new BuildProjectRow(project, tool, platform, device, start, parent);
//
// Main thread only; the panel makes the rows anew whenever the tool changes, and tells each new row how
// the row of its project looked before, so that what changed animates from there: the open fill and
// the unfolding detail on the gentle spring (the detail also grows from 0.98), the phase line and the
// hover fill on the quick one; under reduced motion each is a 0.12 s fade.

#include "App/Kit/Look/StageMotion.h"
#include "App/Panels/Build/BuildToolModel.h"
#include "App/Panes/Views/HoverRow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace obrisk {

class ElidedLabel;
class MotionValue;
class PaneButton;
class ToolButton;
class WidgetMotion;

class BuildProjectRow final : public HoverRow {
public:
    // Runs one of the tool's operations in a task of its own.
    using Start = std::function<void(std::function<boost::asio::awaitable<void>()>)>;

    BuildProjectRow(ScannedProject project, std::shared_ptr<BuildToolModel> tool,
                    std::optional<ManagedPlatform> platform, std::optional<std::string> device, Start start,
                    QWidget* parent = nullptr);

    const ScannedProject& project() const { return project_; }
    // The tool's project is this one, opened for the row's device.
    bool isActive() const { return active_; }
    bool isBusy() const { return busy_; }
    QString subtitle() const;
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    ToolButton* launchButton() const { return launch_; }
    ToolButton* buildButton() const { return build_; }
    PaneButton* cancelButton() const { return cancel_; }
    QLabel* phaseLabel() const { return phase_; }
    QWidget* spinner() const { return spinner_; }

    // How this project's row looked in the panel's previous drawing.
    struct Before {
        bool active = false;
        bool phase = false; // its detail showed a build's phase
    };
    void animateFrom(Before before);
    Before now() const { return {active_, phase_ != nullptr}; }
    // How far the open fill and the detail are in (1 at rest when open), for tests.
    double activeFill() const;
    double hoverFill() const;
    double detailShown() const;
    StageMotion::Look detailLook() const;

    // "Xcode", "Gradle", "React Native", "Expo", "Flutter".
    static QString kindTitle(ScannedProject::Kind kind);
    // "Used 2 hours ago", "Used yesterday"; how long before `now` a project was used.
    static QString usedText(std::chrono::system_clock::time_point used,
                            std::chrono::system_clock::time_point now);

protected:
    void hoverChanged() override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addDetail(QVBoxLayout* layout);

    ScannedProject project_;
    std::shared_ptr<BuildToolModel> tool_;
    std::optional<ManagedPlatform> platform_;
    std::optional<std::string> device_;
    Start start_;
    bool active_ = false;
    bool busy_ = false;
    ElidedLabel* subtitle_ = nullptr;
    ToolButton* launch_ = nullptr;
    ToolButton* build_ = nullptr;
    PaneButton* cancel_ = nullptr;
    QLabel* phase_ = nullptr;
    QWidget* spinner_ = nullptr;
    MotionValue* hover_ = nullptr;
    MotionValue* fill_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    WidgetMotion* detailMotion_ = nullptr;
    QWidget* phaseLine_ = nullptr;
    WidgetMotion* phaseMotion_ = nullptr;
};

} // namespace obrisk
