#include "AdbNetDemo.h"

#include "AdbFileSystem.h"

#include <utility>
#include <vector>

namespace obrisk::testbed {

namespace fs = std::filesystem;

void AdbNetDemo::placePackage(const AdbFileSystem& files) {
    const auto built = NetDemoProcess::packageFile();
    const auto placed = files.hostPath(std::string(adbNetDemoPackagePath));
    std::error_code error;
    if (!placed || !fs::exists(built, error)) {
        return;
    }
    fs::create_directories(placed->parent_path(), error);
    fs::copy_file(built, *placed, fs::copy_options::overwrite_existing, error);
}

void AdbNetDemo::start() {
    std::vector<std::string> arguments{"--platform", "android", "--simulator", avdName_.empty() ? "0" : "1",
                                       "--model",    model_,    "--framework", frameworkSocket_.string()};
    auto started = NetDemoProcess::start(arguments, {});
    std::optional<NetDemoProcess> ending;
    {
        std::lock_guard lock(mutex_);
        ending = std::exchange(process_, std::move(started));
    }
}

void AdbNetDemo::stop() {
    std::optional<NetDemoProcess> ending;
    std::lock_guard lock(mutex_);
    ending = std::exchange(process_, std::nullopt);
}

void AdbNetDemo::tap() {
    std::lock_guard lock(mutex_);
    if (process_) {
        process_->tap();
    }
}

} // namespace obrisk::testbed
