#include "Devices/Android/Guest/GuestTools.h"

#include "DeviceManagement/BackendFailure.h"

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace {

// Guest commands print little; a memory dump or thread sample stays far below this.
constexpr std::int64_t guestOutputCap = 4 << 20;
// The longest single argument the system passes to a program, its ending NUL included.
constexpr std::size_t argumentLimit = 131072;

ProcessRequest bridgeRequest(const std::filesystem::path& adb, std::string serial,
                             std::vector<std::string> arguments, std::chrono::milliseconds timeout) {
    std::vector<std::string> words{"-s", std::move(serial)};
    words.insert(words.end(), std::make_move_iterator(arguments.begin()),
                 std::make_move_iterator(arguments.end()));
    return ProcessRequest(adb.string(), std::move(words), std::chrono::duration<double>(timeout).count(),
                          guestOutputCap);
}

} // namespace

boost::asio::awaitable<std::string> GuestTools::adb(std::string serial, std::vector<std::string> arguments,
                                                    std::chrono::milliseconds timeout) const {
    ProcessOutput output = co_await runner_->run(
        bridgeRequest(adb_, std::move(serial), std::move(arguments), timeout), {}, stop_);
    co_return std::move(output.standardOutput);
}

boost::asio::awaitable<ProcessOutput> GuestTools::adbAnswering(std::string serial,
                                                               std::vector<std::string> arguments,
                                                               std::chrono::milliseconds timeout) const {
    ProcessRequest request = bridgeRequest(adb_, std::move(serial), std::move(arguments), timeout);
    request.answersFailure = true;
    co_return co_await runner_->run(std::move(request), {}, stop_);
}

boost::asio::awaitable<std::string> GuestTools::perfprobe(std::vector<std::string> words,
                                                          std::chrono::milliseconds timeout) const {
    co_return (co_await helperRun(std::move(words), timeout, false)).standardOutput;
}

boost::asio::awaitable<ProcessOutput>
GuestTools::perfprobeAnswering(std::vector<std::string> words, std::chrono::milliseconds timeout) const {
    return helperRun(std::move(words), timeout, true);
}

boost::asio::awaitable<ProcessOutput> GuestTools::helperRun(std::vector<std::string> words,
                                                            std::chrono::milliseconds timeout,
                                                            bool answersFailure) const {
    struct stat info { };
    if (::stat(perfprobe_.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(perfprobe_.c_str(), X_OK) != 0) {
        throw BackendFailure::unavailable(std::string(missingHelper));
    }
    // One argument of a command line holds less than 128 KiB (the NUL that ends it counts): a
    // request as long goes on standard input, which perfprobe reads when no request follows the word.
    std::optional<std::string> input;
    if (words.size() == 2 && words[1].size() >= argumentLimit) {
        input = std::move(words[1]);
        words.pop_back();
    }
    ProcessRequest request(perfprobe_.string(), std::move(words),
                           std::chrono::duration<double>(timeout).count(), guestOutputCap);
    request.standardInput = std::move(input);
    request.answersFailure = answersFailure;
    co_return co_await runner_->run(std::move(request), {}, stop_);
}

} // namespace obrisk
