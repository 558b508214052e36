// perfprobe's request reader: the first byte picks one of the subcommands' request records and
// the rest is read as its JSON request. Every text is refused with a Failure or read; the pure
// computations run on what was read (nothing here touches files), and a profile read and
// written again reads to the same profile.
#include "FuzzCheck.h"
#include "android_doctor.h"
#include "android_guest.h"
#include "android_host.h"
#include "android_snapshot.h"
#include "ios_clone.h"
#include "ios_clone_repair.h"
#include "ios_features.h"
#include "ios_storage.h"
#include "ios_storage_archive.h"
#include "ios_storage_recovery.h"
#include "measurement.h"
#include "services.h"

#include <functional>

namespace {

namespace pp = obrisk::perfprobe;
namespace json = obrisk::perfprobe::json;

template <class T, class Map>
T request(const std::string& text, Map&& map) {
    return json::read<T>(text, std::forward<Map>(map));
}

const std::vector<std::function<void(const std::string&)>>& readers() {
    static const std::vector<std::function<void(const std::string&)>> table = {
        [](const std::string& t) { pp::plan(request<pp::PlanRequest>(t, pp::readPlanRequest)); },
        [](const std::string& t) { pp::planLive(request<pp::PlanRequest>(t, pp::readPlanRequest)); },
        [](const std::string& t) {
            pp::planLiveTransition(request<pp::LiveTransitionRequest>(t, pp::readLiveTransitionRequest));
        },
        [](const std::string& t) { pp::verify(request<pp::Inspection>(t, pp::readInspection)); },
        [](const std::string& t) {
            pp::verifyProfile(request<pp::ProfileInspection>(t, pp::readProfileInspection));
        },
        [](const std::string& t) {
            auto profile = request<pp::Profile>(t, pp::readProfile);
            std::string written = pp::profileJson(profile).compact();
            auto again = request<pp::Profile>(written, pp::readProfile);
            obrisk::fuzz::check(pp::profileJson(again).compact() == written, "a profile reads back the same");
            profile.validate();
            (void)std::move(profile).intoSelection();
        },
        [](const std::string& t) { (void)request<pp::Selection>(t, pp::readSelection); },
        [](const std::string& t) { (void)request<std::set<std::string>>(t, json::readStringSet); },
        [](const std::string& t) {
            pp::android_host::plan(request<pp::android_host::Request>(t, pp::android_host::readRequest));
        },
        [](const std::string& t) {
            pp::android_guest::plan(request<pp::android_guest::Request>(t, pp::android_guest::readRequest));
        },
        [](const std::string& t) {
            pp::android_guest::preview(
                request<pp::android_guest::PreviewRequest>(t, pp::android_guest::readPreviewRequest));
        },
        [](const std::string& t) {
            pp::android_guest::reconcile(
                request<pp::android_guest::ReconcileRequest>(t, pp::android_guest::readReconcileRequest));
        },
        [](const std::string& t) {
            pp::android_guest::cacheReadback(request<pp::android_guest::CacheReadbackRequest>(
                t, pp::android_guest::readCacheReadbackRequest));
        },
        [](const std::string& t) { (void)request<json::Out>(t, pp::android_snapshot::plan); },
        [](const std::string& t) { (void)pp::android_doctor::guestHealth(t); },
        [](const std::string& t) {
            pp::measurement::compare(request<pp::measurement::Request>(t, pp::measurement::readRequest));
        },
        [](const std::string& t) {
            (void)request<pp::android_doctor::Request>(t, pp::android_doctor::readRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_features::Request>(t, pp::ios_features::readRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_storage::Request>(t, pp::ios_storage::readRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_storage::recovery::ChangeRequest>(
                t, pp::ios_storage::recovery::readChangeRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_storage::archive::ArchiveRequest>(
                t, pp::ios_storage::archive::readArchiveRequest);
        },
        [](const std::string& t) { (void)request<pp::ios_clone::Request>(t, pp::ios_clone::readRequest); },
        [](const std::string& t) {
            (void)request<pp::ios_clone::OpenFileRequest>(t, pp::ios_clone::readOpenFileRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_clone::repair::RepairRequest>(t, pp::ios_clone::repair::readRepairRequest);
        },
        [](const std::string& t) {
            (void)request<pp::ios_clone::repair::RestoreTarget>(t, pp::ios_clone::repair::readRestoreTarget);
        },
    };
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto& table = readers();
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        table[data[0] % table.size()](text);
    } catch (const pp::Failure&) { }
    return 0;
}
