#include "DeviceManagement/AdbRoutedRunner.h"

#include <utility>

namespace obrisk {

AdbRoutedRunner::AdbRoutedRunner(std::shared_ptr<ProcessRunner> inner, std::filesystem::path adb,
                                 const AdbRoutes& routes)
    : inner_(std::move(inner)), adb_(adb.string()), routes_(routes) { }

std::shared_ptr<ProcessRunner> AdbRoutedRunner::system(std::filesystem::path adb) {
    return std::make_shared<AdbRoutedRunner>(std::make_shared<SystemProcessRunner>(), std::move(adb));
}

ProcessRequest AdbRoutedRunner::routed(ProcessRequest request) const {
    if (request.executable() != adb_) {
        return request;
    }
    ProcessRequest rewritten(request.executable(), routes_.rewrite(request.arguments()), request.timeout,
                             request.maxOutputBytes);
    rewritten.currentDirectory = std::move(request.currentDirectory);
    rewritten.environment = std::move(request.environment);
    rewritten.answersFailure = request.answersFailure;
    rewritten.keepsStandardOutput = request.keepsStandardOutput;
    return rewritten;
}

boost::asio::awaitable<ProcessOutput> AdbRoutedRunner::run(ProcessRequest request, LineCallback onLine,
                                                           std::stop_token stop) {
    co_return co_await inner_->run(routed(std::move(request)), std::move(onLine), std::move(stop));
}

} // namespace obrisk
