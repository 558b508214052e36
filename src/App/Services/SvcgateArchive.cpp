// A shut-down simulator's recovery sets and their copies on another volume. perfprobe lists, archives,
// verifies, reclaims and imports; the app names the simulator, hands over the tokens and folders as
// fields of one JSON request (never through a shell), and reads the simulator again afterwards so a
// simulator that changed meanwhile is reported rather than trusted.

#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"

namespace obrisk {

boost::asio::awaitable<std::string>
SvcgateServices::storageArchive(std::string udid, StorageArchiveOperation operation,
                                std::filesystem::path folder, std::optional<std::string> stage,
                                std::optional<std::string> confirm, Set set) {
    co_return co_await refusing(storageArchiveOf(std::move(udid), operation, std::move(folder),
                                                 std::move(stage), std::move(confirm), std::move(set)));
}

boost::asio::awaitable<std::string>
SvcgateServices::storageArchiveOf(std::string udid, StorageArchiveOperation operation,
                                  std::filesystem::path folder, std::optional<std::string> stage,
                                  std::optional<std::string> confirm, Set set) {
    // A folder on this machine is an absolute path; a trailing separator names the same folder.
    if (!folder.is_absolute()) {
        refuse(StorageArchive::notLocal);
    }
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    const Listed before = co_await storageTarget(udid, set);
    std::string token;
    std::filesystem::path destination;
    if (operation == StorageArchiveOperation::archive) {
        if (!stage) {
            refuse(StorageArchive::notStaged);
        }
        token = *stage;
        destination = folder;
    } else {
        std::optional<std::string> archived = StorageArchive::token(folder);
        if (!archived) {
            refuse(StorageArchive::notArchive);
        }
        token = *archived;
        destination = folder.parent_path();
    }
    JSONValue request = JSONValue::object(
        {{"target", before.storageJSON()}, {"expect", token}, {"destination", destination.string()}});
    if (confirm) {
        request.asObject()->emplace("confirm", *confirm);
    }
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{std::string(StorageArchive::subcommand(operation)), request.encoded()};
    std::string reply = co_await helper.run(std::move(words), std::chrono::seconds{300});

    if (!co_await unchangedSince(before, udid, set)) {
        throw SvcgateRefusal(std::string(StorageArchive::changed), true);
    }
    co_return reply;
}

} // namespace obrisk
