#pragma once

// The Build panel: "Add Folder…" and the folders menu, the projects of the person's folders for the
// device on show (the recently used first, six unless all are asked for), each with Launch and
// Build & Run, the chosen scheme or module and the running build's phase with Cancel; then the last
// result or error, the timings of the chosen build, the recent runs and the build's output.
//
//   auto* panel = new BuildPanel(tool, [&] { return model.managedPlatform(); },
//                                [&] { return model.selectedID(); }, watchTheShownDevice, parent);
//
// QtBuildFolderPicker asks for folders with the toolkit's folder dialog. Main thread only.

#include "App/Panels/Build/BuildToolModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace obrisk {

class BuildInsightsView;
class BuildProjectRow;
class PaneButton;
class ToolButton;

class BuildPanel final : public QWidget {
public:
    using PlatformSource = std::function<std::optional<ManagedPlatform>()>;
    using DeviceSource = std::function<std::optional<std::string>()>;
    // Calls its argument whenever what the two sources answer may have changed (another device on
    // show, or the shown one going live or away); the panel keeps what it returns while it lives.
    using DeviceWatch = std::function<std::vector<Subscription>(std::function<void()>)>;

    BuildPanel(std::shared_ptr<BuildToolModel> tool, PlatformSource platform, DeviceSource device,
               DeviceWatch watch = {}, QWidget* parent = nullptr, std::size_t recentCount = 6);
    ~BuildPanel() override;

    BuildToolModel& tool() const { return *tool_; }
    // Redraws from the model now (it also does so shortly after every change).
    void refresh();
    // Whether the restore the panel starts as it comes on screen has yet to end (run or cancelled).
    bool isRestoring() const { return !restoring_.isFinished(); }

    // What a person reads and clicks, for the tests.
    std::vector<QWidget*> rows() const { return rows_; }
    QString emptyTitle() const;
    QString noticeText() const;
    PaneButton* switchButton() const { return switch_; }
    QToolButton* foldersMenu() const { return folders_; }
    QPlainTextEdit* logView() const { return logView_; }
    BuildInsightsView* insightsView() const { return insights_; }

    // One output line as the log shows it at `width`: whole while it wraps to two lines at most, else
    // its first line and as much of the rest as one more line holds, ending in "…".
    static QString atMostTwoLines(const QString& line, const QFont& font, int width);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    BuildProjectRow* projectRow(const ScannedProject& project,
                                const std::optional<ManagedPlatform>& platform);
    MainTask start(std::function<boost::asio::awaitable<void>()> work);

    std::shared_ptr<BuildToolModel> tool_;
    PlatformSource platform_;
    DeviceSource device_;
    std::size_t recentCount_;
    bool showsAll_ = false;
    // The restore started when the panel came on screen; leaving the screen cancels it.
    MainTask restoring_;
    Subscription watch_;
    std::vector<Subscription> deviceWatch_;
    QTimer* pending_ = nullptr;
    ToolButton* addFolder_ = nullptr;
    QToolButton* folders_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    std::vector<QWidget*> rows_;
    QLabel* empty_ = nullptr;
    QLabel* notice_ = nullptr;
    PaneButton* switch_ = nullptr;
    QPlainTextEdit* logView_ = nullptr;
    BuildInsightsView* insights_ = nullptr;
    // What the last drawing showed of what animates the whole panel when it changes: the history (its
    // end records and size), the visible projects' folders and whether all were shown.
    std::optional<std::tuple<std::string, std::size_t, std::vector<std::string>, bool>> drawn_;
};

class QtBuildFolderPicker final : public BuildFolderPicker {
public:
    boost::asio::awaitable<std::vector<std::filesystem::path>> chooseFolders(std::string prompt,
                                                                             std::string message) override;
};

} // namespace obrisk
