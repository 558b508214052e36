#pragma once

// The Crashes tab without its widgets: the shown device's crash reports, the filter, the report
// open in the preview, and saving it. The list is read through the controller's "device_crashes"
// utility whenever the tab comes on screen, the shown device (or its picture) changes, the pane
// is engaged or let go, or the person asks for a refresh; a report's text through "device_crash"
// whenever one is chosen (choosing the open one again reads it again). After every wait the answer
// is dropped unless it still belongs to what is shown: the same device, the same report, the task
// not cancelled. Nothing here polls.
//
//   auto crashes = std::make_shared<CrashReportsModel>(main, source, picker);
//   crashes->setOnScreen(true);  crashes->setEngaged(store.isEngaged(ToolPanel::reports));
//   crashes->select(crashes->visibleReports().front());   // later: crashes->preview()
//   crashes->save();                                        // asks where, writes the whole report
//
// Main thread only; tasks it starts run there. Moderately heavy: pulls the task handle.

#include "App/Panels/Crashes/CrashReports.h"
#include "App/Panels/Crashes/CrashReportsSource.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class DeviceUtilityController;
class MainExecutor;

class CrashReportsModel final : public std::enable_shared_from_this<CrashReportsModel> {
public:
    enum class ListArea { loading, message, rows, empty };
    enum class PreviewArea { hidden, fetching, text, failed };

    CrashReportsModel(MainExecutor& main, std::shared_ptr<CrashReportsSource> source,
                      std::shared_ptr<CrashSavePicker> picker);
    ~CrashReportsModel();
    CrashReportsModel(const CrashReportsModel&) = delete;
    CrashReportsModel& operator=(const CrashReportsModel&) = delete;

    // Grows with every change of what the tab shows.
    Observable<std::uint64_t> revision{0};

    // --- What hosts the tab ----------------------------------------------------------------------
    // The tab is on screen: its list and preview are read while it is, and read again when it
    // comes back.
    void setOnScreen(bool shown);
    // Its pane is the engaged one: while it is not, nothing is read and no rows are shown.
    void setEngaged(bool engaged);
    // The shown device may have changed: starts the reads whose identity changed.
    void follow();

    // --- The person's actions --------------------------------------------------------------------
    void setSearch(std::string text);
    void refresh();
    void select(const CrashReport& report);
    void closePreview();
    // Saves the report open in the preview, whole, where the person chooses; a task of its own
    // that nothing cancels.
    void save();

    // --- What the tab shows ----------------------------------------------------------------------
    // The live key while the pane is engaged, else none.
    std::optional<std::string> deviceKey() const;
    const std::string& search() const noexcept { return search_; }
    bool loading() const noexcept { return loading_; }
    // The coverage line and the message, only for the device the list was read for.
    std::optional<std::string> coverageLine() const;
    std::optional<std::string> messageLine() const;
    ListArea listArea() const;
    std::vector<CrashReport> visibleReports() const;
    const std::vector<CrashReport>& reports() const noexcept { return reports_; }
    const std::optional<CrashReport>& selected() const noexcept { return selected_; }
    PreviewArea previewArea() const;
    const std::optional<std::string>& preview() const noexcept { return preview_; }
    const std::optional<std::string>& previewMessage() const noexcept { return previewMessage_; }
    bool canSave() const { return preview_.has_value(); }
    // A save is asking where, or writing.
    bool isSaving() const;
    // How many list and report reads have started (for tests that count requests).
    std::uint64_t listReads() const noexcept { return listReads_; }
    std::uint64_t reportReads() const noexcept { return reportReads_; }

private:
    struct LoadKey {
        std::optional<std::string> target;
        std::uint64_t refresh = 0;
        bool operator==(const LoadKey&) const = default;
    };
    struct PreviewKey {
        std::optional<std::string> target;
        std::optional<std::string> report;
        std::uint64_t attempt = 0;
        bool operator==(const PreviewKey&) const = default;
    };

    // Each task's coroutine takes what it needs as parameters, so it holds them itself: the task's
    // function (and anything it captured) may be gone before the coroutine ends.
    static boost::asio::awaitable<void> loading(std::shared_ptr<CrashReportsModel> self,
                                                std::stop_token stop);
    static boost::asio::awaitable<void> opening(std::shared_ptr<CrashReportsModel> self,
                                                std::stop_token stop);
    static boost::asio::awaitable<void> saving(std::shared_ptr<CrashReportsModel> self, CrashReport report);
    void changed();
    bool shows(const std::optional<std::string>& key) const { return loadedKey_ == key; }
    std::shared_ptr<DeviceUtilityController> utilities() const;
    boost::asio::awaitable<void> load(std::stop_token stop);
    boost::asio::awaitable<void> open(std::stop_token stop);
    boost::asio::awaitable<void> saveReport(CrashReport report);

    MainExecutor& main_;
    std::shared_ptr<CrashReportsSource> source_;
    std::shared_ptr<CrashSavePicker> picker_;
    Subscription watch_;
    bool onScreen_ = false;
    bool engaged_ = true;

    std::string search_;
    std::vector<CrashReport> reports_;
    std::optional<std::string> coverage_;
    std::optional<std::string> message_;
    std::optional<CrashReport> selected_;
    std::optional<std::string> preview_;
    std::optional<std::string> previewMessage_;
    bool loading_ = false;
    std::uint64_t refreshing_ = 0;
    std::uint64_t attempts_ = 0;
    std::optional<std::string> loadedKey_;

    std::optional<LoadKey> listKey_;
    std::optional<PreviewKey> previewKey_;
    MainTask listTask_;
    MainTask previewTask_;
    std::vector<MainTask> saves_;
    std::uint64_t listReads_ = 0;
    std::uint64_t reportReads_ = 0;
};

} // namespace obrisk
