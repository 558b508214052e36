/*
 * Creates the new device first and fills its data folder afterwards, so a filesystem error during
 * the filling has to remove that device before it is reported.
 */
#include "TestbedClone.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace obrisk::testbed {

namespace fs = std::filesystem;

TestbedDevice cloneDevice(const TestbedDeviceSet& set, const TestbedDevice& source, const std::string& name) {
    // Either sign of use is enough to refuse: a recorded state other than shutdown, or a running
    // daemon whatever the state says.
    if (source.state != TestbedState::shutdown || TestbedDeviceSet::daemonRunning(source)) {
        throw std::runtime_error("Unable to clone device in current state: Booted");
    }
    TestbedDevice clone = set.create(name, source.deviceType, source.runtime);
    try {
        // The daemon's own files (its socket, lock and log) are not part of a simulator's data.
        fs::copy(source.data(), clone.data(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing);
        // The link below needs its parent folder, which the source's data may not have supplied.
        fs::create_directories(clone.data() / "Library");
        fs::create_symlink(source.data(), clone.data() / "Library" / "ClonedFrom");
    } catch (const fs::filesystem_error& failure) {
        set.remove(clone);
        throw std::runtime_error(std::string("Unable to clone device: ") + failure.what());
    }
    return clone;
}

} // namespace obrisk::testbed
