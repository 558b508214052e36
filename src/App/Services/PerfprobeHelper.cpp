#include "App/Services/PerfprobeHelper.h"

#include "DeviceControl/Socket/ControlLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

std::string PerfprobeHelper::ownFolder() {
    return ControlLauncher::ownFolder();
}

boost::asio::awaitable<std::string> PerfprobeHelper::run(std::vector<std::string> words,
                                                         std::chrono::seconds timeout, std::stop_token stop) {
    const std::string helper = path();
    struct stat info { };
    if (::stat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(helper.c_str(), X_OK) != 0) {
        std::rethrow_exception(model_.unavailable(std::string(missing)));
    }
    co_return co_await model_.runTool(helper, std::move(words), timeout, std::move(stop));
}

} // namespace obrisk
