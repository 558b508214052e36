#include "App/Services/PerfprobeHelper.h"

#include "DeviceControl/Socket/ControlLauncher.h"
#include "Devices/Common/Tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

namespace obrisk {

std::string PerfprobeHelper::ownFolder() {
    return ControlLauncher::ownFolder();
}

std::string PerfprobeHelper::checkedPath() const {
    const std::string helper = path();
    struct stat info { };
    if (::stat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(helper.c_str(), X_OK) != 0) {
        std::rethrow_exception(model_.unavailable(std::string(missing)));
    }
    return helper;
}

boost::asio::awaitable<std::string> PerfprobeHelper::run(std::vector<std::string> words,
                                                         std::chrono::seconds timeout, std::stop_token stop) {
    std::string helper = checkedPath();
    co_return co_await model_.runTool(std::move(helper), std::move(words), timeout, std::move(stop));
}

boost::asio::awaitable<std::string> PerfprobeHelper::runReading(std::filesystem::path input,
                                                                std::vector<std::string> words,
                                                                std::chrono::seconds timeout,
                                                                std::stop_token stop) {
    // The shell only redirects and is replaced by the helper, so the time-out ends the helper itself.
    std::vector<std::string> line{"-c", "input=$1; shift; exec \"$0\" \"$@\" < \"$input\"", checkedPath(),
                                  input.string()};
    line.insert(line.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    std::exception_ptr failure;
    try {
        co_return co_await model_.runTool("/bin/sh", std::move(line), timeout, std::move(stop));
    } catch (const Tools::Failure& ended) {
        // What ended is the helper the shell became: its refusal is named after it, not "sh".
        failure = std::make_exception_ptr(
            Tools::Failure("perfprobe", ended.status(), ended.output(), ended.wasSignalled()));
    }
    std::rethrow_exception(failure);
}

} // namespace obrisk
