// Cleaning up a shut-down simulator's disposable data through perfprobe: the preview of a cleanup,
// the recovery sets waiting on the simulator's disk, and staging or restoring. The app moves no file
// itself; it names the simulator and its data folder to perfprobe as JSON fields and then reads the
// simulator again, since a simulator booted or replaced while perfprobe worked is not the one it was
// asked about.

#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"

namespace obrisk {

namespace svcgatestorage_detail {

constexpr std::string_view previewChanged =
    "The simulator changed. Preview cleanup again when it is shut down.";
constexpr std::string_view recoveryChanged =
    "The simulator changed during recovery. Shut it down and reopen Obrisk to review the receipt.";

JSONValue storageRequest(const SvcgateServices::Listed& target,
                         const std::optional<std::set<CleanupCategory>>& selected) {
    JSONValue request = target.storageJSON();
    if (selected) {
        (*request.asObject())["selected"] = SimulatorStorage::selectionJSON(*selected);
    }
    return request;
}

} // namespace svcgatestorage_detail

JSONValue SvcgateServices::Listed::storageJSON() const {
    return JSONValue::object({{"udid", udid}, {"data_directory", dataPath.value_or("")}});
}

boost::asio::awaitable<bool> SvcgateServices::unchangedSince(const Listed& before, const std::string& udid,
                                                             const Set& set) {
    try {
        co_return before.sameStorage(co_await storageTarget(udid, set));
    } catch (...) {
        co_return false;
    }
}

boost::asio::awaitable<CleanupPreview>
SvcgateServices::previewCleanup(std::string udid, std::set<CleanupCategory> selected, Set set) {
    std::string reply =
        co_await refusing(previewCleanupOf(std::move(udid), std::move(selected), std::move(set)));
    co_return CleanupPreview::decode(reply);
}

boost::asio::awaitable<std::vector<StorageRecovery>> SvcgateServices::storageRecoveries(std::string udid,
                                                                                        Set set) {
    std::string reply = co_await refusing(storageRecoveriesOf(std::move(udid), std::move(set)));
    co_return StorageRecovery::decodeList(reply);
}

boost::asio::awaitable<void> SvcgateServices::changeStorage(std::string udid, StorageOperation operation,
                                                            std::string expect,
                                                            std::optional<std::set<CleanupCategory>> selected,
                                                            Set set) {
    co_await refusing(
        changeStorageOf(std::move(udid), operation, std::move(expect), std::move(selected), std::move(set)));
}

boost::asio::awaitable<std::string>
SvcgateServices::previewCleanupOf(std::string udid, std::set<CleanupCategory> selected, Set set) {
    Listed target = co_await storageTarget(udid, set);
    // A preview always names its selection, an empty one too: without it perfprobe would choose.
    JSONValue request = svcgatestorage_detail::storageRequest(target, selected);
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"ios-storage-cleanup-preview", request.encoded()};
    std::string reply = co_await helper.run(std::move(words), std::chrono::seconds{30});
    const std::string previewed = CleanupPreview::decode(reply).udid;
    Listed again = co_await storageTarget(udid, set);
    if (previewed != target.udid || !target.sameStorage(again)) {
        refuse(svcgatestorage_detail::previewChanged);
    }
    co_return reply;
}

boost::asio::awaitable<std::string> SvcgateServices::storageRecoveriesOf(std::string udid, Set set) {
    Listed target = co_await storageTarget(udid, set);
    JSONValue request = svcgatestorage_detail::storageRequest(target, std::nullopt);
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"ios-storage-recovery-list", request.encoded()};
    co_return co_await helper.run(std::move(words), std::chrono::seconds{5});
}

boost::asio::awaitable<std::string>
SvcgateServices::changeStorageOf(std::string udid, StorageOperation operation, std::string expect,
                                 std::optional<std::set<CleanupCategory>> selected, Set set) {
    Listed target = co_await storageTarget(udid, set);
    JSONValue request = JSONValue::object(
        {{"target", svcgatestorage_detail::storageRequest(target, selected)}, {"expect", std::move(expect)}});
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{operation == StorageOperation::stage ? "ios-storage-stage"
                                                                        : "ios-storage-restore",
                                   request.encoded()};
    std::string reply = co_await helper.run(std::move(words), std::chrono::seconds{120});
    // perfprobe may have moved files: whatever the second reading finds wrong, its receipt is the
    // record to review, and the simulator's claim stays.
    if (!co_await unchangedSince(target, udid, set)) {
        throw SvcgateRefusal(std::string(svcgatestorage_detail::recoveryChanged), true);
    }
    co_return reply;
}

} // namespace obrisk
