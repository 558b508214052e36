#include "App/Panels/Crashes/CrashReportsModel.h"

#include "App/Shared/ToolError.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace obrisk {

namespace crashesmodel_detail {

constexpr const char* listUtility = "device_crashes";
constexpr const char* reportUtility = "device_crash";
// A saved report is the person's document: readable by others as their other files are.
constexpr mode_t savedMode = 0644;

} // namespace crashesmodel_detail

using namespace crashesmodel_detail;

CrashReportsModel::CrashReportsModel(MainExecutor& main, std::shared_ptr<CrashReportsSource> source,
                                     std::shared_ptr<CrashSavePicker> picker)
    : main_(main), source_(std::move(source)), picker_(std::move(picker)) {
    main.checkMainThread();
    watch_ = source_->observe([this] { follow(); });
}

CrashReportsModel::~CrashReportsModel() {
    watch_.reset();
    listTask_.cancel();
    previewTask_.cancel();
}

void CrashReportsModel::changed() {
    revision.set(revision.get() + 1);
    follow();
}

void CrashReportsModel::setOnScreen(bool shown) {
    if (shown == onScreen_) {
        return;
    }
    onScreen_ = shown;
    if (!shown) {
        // Leaving the screen ends the reads; coming back reads afresh.
        listTask_.cancel();
        previewTask_.cancel();
        listKey_.reset();
        previewKey_.reset();
        return;
    }
    follow();
}

void CrashReportsModel::setEngaged(bool engaged) {
    if (engaged != engaged_) {
        engaged_ = engaged;
        changed();
    }
}

std::optional<std::string> CrashReportsModel::deviceKey() const {
    return engaged_ ? source_->liveKey() : std::nullopt;
}

void CrashReportsModel::follow() {
    main_.checkMainThread();
    if (!onScreen_) {
        return;
    }
    std::optional<std::string> key = deviceKey();
    LoadKey load{key, refreshing_};
    if (listKey_ != load) {
        listKey_ = load;
        listTask_.cancel();
        listTask_ = MainTask::start(
            main_.executor(),
            [self = shared_from_this()](std::stop_token stop) { return loading(self, stop); },
            "crash reports list");
    }
    PreviewKey preview{key, selected_ ? std::optional<std::string>(selected_->id) : std::nullopt, attempts_};
    if (previewKey_ != preview) {
        previewKey_ = preview;
        previewTask_.cancel();
        previewTask_ = MainTask::start(
            main_.executor(),
            [self = shared_from_this()](std::stop_token stop) { return opening(self, stop); },
            "crash report preview");
    }
}

std::shared_ptr<DeviceUtilityController> CrashReportsModel::utilities() const {
    return std::dynamic_pointer_cast<DeviceUtilityController>(source_->selectedController());
}

// --- The person's actions ---------------------------------------------------------------------------

void CrashReportsModel::setSearch(std::string text) {
    if (text != search_) {
        search_ = std::move(text);
        changed();
    }
}

void CrashReportsModel::refresh() {
    ++refreshing_;
    changed();
}

void CrashReportsModel::select(const CrashReport& report) {
    // Choosing the open report again reads it again rather than leaving the preview waiting.
    if (selected_ && selected_->id == report.id) {
        ++attempts_;
    }
    selected_ = report;
    preview_.reset();
    previewMessage_.reset();
    changed();
}

void CrashReportsModel::closePreview() {
    selected_.reset();
    preview_.reset();
    previewMessage_.reset();
    changed();
}

void CrashReportsModel::save() {
    if (!selected_) {
        return;
    }
    std::erase_if(saves_, [](const MainTask& task) { return task.isFinished(); });
    saves_.push_back(MainTask::start(
        main_.executor(),
        [self = shared_from_this(), report = *selected_](std::stop_token) { return saving(self, report); },
        "crash report save"));
}

// --- What the tab shows -----------------------------------------------------------------------------

bool CrashReportsModel::isSaving() const {
    return std::any_of(saves_.begin(), saves_.end(), [](const MainTask& task) { return !task.isFinished(); });
}

std::optional<std::string> CrashReportsModel::coverageLine() const {
    return shows(deviceKey()) ? coverage_ : std::nullopt;
}

std::optional<std::string> CrashReportsModel::messageLine() const {
    return shows(deviceKey()) ? message_ : std::nullopt;
}

CrashReportsModel::ListArea CrashReportsModel::listArea() const {
    if (loading_) {
        return ListArea::loading;
    }
    if (messageLine()) {
        return ListArea::message;
    }
    return visibleReports().empty() ? ListArea::empty : ListArea::rows;
}

std::vector<CrashReport> CrashReportsModel::visibleReports() const {
    std::optional<std::string> key = deviceKey();
    if (!key || !shows(key)) {
        return {};
    }
    return crashes::matching(reports_, search_);
}

CrashReportsModel::PreviewArea CrashReportsModel::previewArea() const {
    if (!selected_ || !shows(deviceKey())) {
        return PreviewArea::hidden;
    }
    if (previewMessage_) {
        return PreviewArea::failed;
    }
    return preview_ ? PreviewArea::text : PreviewArea::fetching;
}

// --- Reads and the save -----------------------------------------------------------------------------

boost::asio::awaitable<void> CrashReportsModel::loading(std::shared_ptr<CrashReportsModel> self,
                                                        std::stop_token stop) {
    co_await self->load(stop);
}

boost::asio::awaitable<void> CrashReportsModel::opening(std::shared_ptr<CrashReportsModel> self,
                                                        std::stop_token stop) {
    co_await self->open(stop);
}

boost::asio::awaitable<void> CrashReportsModel::saving(std::shared_ptr<CrashReportsModel> self,
                                                       CrashReport report) {
    co_await self->saveReport(std::move(report));
}

boost::asio::awaitable<void> CrashReportsModel::load(std::stop_token stop) {
    std::optional<std::string> key = deviceKey();
    loadedKey_.reset();
    reports_.clear();
    selected_.reset();
    preview_.reset();
    previewMessage_.reset();
    coverage_.reset();
    message_.reset();
    if (!key) {
        loading_ = false;
        changed();
        co_return;
    }
    std::shared_ptr<DeviceUtilityController> device = utilities();
    if (!device || !device->supportedUtilities().contains(listUtility) ||
        !device->supportedUtilities().contains(reportUtility)) {
        loading_ = false;
        loadedKey_ = key;
        message_ = std::string(crashes::notSupported);
        changed();
        co_return;
    }
    loading_ = true;
    ++listReads_;
    changed();
    std::optional<JSONValue> reply;
    std::exception_ptr failure;
    try {
        reply = co_await device->utility(listUtility, JSONObject{});
    } catch (...) {
        failure = std::current_exception();
    }
    // A late answer, for a device no longer shown, changes nothing.
    if (stop.stop_requested() || (failure && !engaged_) || source_->liveKey() != key) {
        co_return;
    }
    if (failure) {
        message_ = ToolError::describe(failure);
    } else if (std::optional<CrashReportList> list = CrashReportList::read(*reply)) {
        reports_ = std::move(list->reports);
        coverage_ = std::move(list->coverage);
    } else {
        message_ = std::string(crashes::invalidList);
    }
    loadedKey_ = key;
    loading_ = false;
    changed();
}

boost::asio::awaitable<void> CrashReportsModel::open(std::stop_token stop) {
    std::optional<std::string> key = source_->liveKey();
    if (!engaged_ || !key || loadedKey_ != key || !selected_) {
        co_return;
    }
    std::string id = selected_->id;
    std::shared_ptr<DeviceUtilityController> device = utilities();
    if (!device) {
        co_return;
    }
    preview_.reset();
    previewMessage_.reset();
    ++reportReads_;
    changed();
    std::optional<JSONValue> reply;
    std::exception_ptr failure;
    try {
        reply = co_await device->utility(reportUtility, JSONObject{{"id", JSONValue(id)}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (stop.stop_requested() || !engaged_ || source_->liveKey() != key || !selected_ ||
        selected_->id != id) {
        co_return;
    }
    if (failure) {
        previewMessage_ = ToolError::describe(failure);
    } else if (std::optional<std::string> text = crashes::reportText(*reply)) {
        preview_ = std::move(text);
    } else {
        previewMessage_ = std::string(crashes::invalidReport);
    }
    changed();
}

boost::asio::awaitable<void> CrashReportsModel::saveReport(CrashReport report) {
    std::optional<std::string> key = source_->liveKey();
    if (!engaged_ || !key || loadedKey_ != key || !selected_ || selected_->id != report.id || !preview_) {
        co_return;
    }
    std::string text = *preview_;
    std::optional<std::filesystem::path> chosen =
        co_await picker_->chooseFile(crashes::suggestedName(report));
    // The person may have turned to another device, list or report while the dialog was open.
    bool same = engaged_ && source_->liveKey() == key && loadedKey_ == key && selected_ &&
                selected_->id == report.id && preview_ == text;
    if (!chosen || chosen->empty() || !same) {
        co_return;
    }
    std::function<void()> write = [file = *chosen, text] { writeFileAtomically(file, text, savedMode); };
    try {
        co_await offload(std::move(write), "crash report save");
    } catch (...) {
        previewMessage_ = ToolError::describe(std::current_exception());
        changed();
    }
}

} // namespace obrisk
