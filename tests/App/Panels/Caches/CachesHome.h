#pragma once

// A home folder of its own with developer caches of chosen sizes, the real caches service over it,
// and stand-ins for the simulator tool (no simulators) and adb. The simulator tool can be held:
// while it is, every measurement waits in it, so a test sees a scan that is still running.
//
//   CachesHome home;
//   home.file(".gradle/wrapper/dists/gradle-8.5-bin/x.zip", 1 << 20);
//   auto tool = std::make_shared<CachesTool>(Clock::live(), home.service());
//   home.hold();  ...start a scan, run the loop until home.listings() == 1...  home.release();

#include "DeviceManagement/BuildSerialGate.h"
#include "DeviceManagement/CachesService.h"
#include "DeviceManagement/StandInTool.h"
#include "Runtime/Paths.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::cachestest {

namespace fs = std::filesystem;

class CachesHome {
public:
    CachesHome() {
        fs::create_directories(home);
        fs::create_directories(tools);
        xcrun.emplace(tools, "xcrun",
                      std::vector<StandInTool::Rule>{
                          {"list devices", R"({"devices":{}})", 0,
                           "while [ -e '" + (tools / "hold").string() + "' ]; do sleep 0.02; done"}});
    }

    // A file of `bytes` at `relative` under home.
    void file(const fs::path& relative, std::size_t bytes) const {
        fs::create_directories((home / relative).parent_path());
        std::ofstream(home / relative, std::ios::binary) << std::string(bytes, 'x');
    }
    // The cache folder at `relative` points out of home: the service leaves it out for safety.
    void linkOutside(const fs::path& relative) const {
        fs::create_directories(root / "elsewhere" / relative);
        fs::create_directories((home / relative).parent_path());
        fs::create_directory_symlink(root / "elsewhere" / relative, home / relative);
    }
    // An adb stand-in: the service offers restarting its server, a row without a size.
    void addADB() { adb.emplace(tools, "adb", std::vector<StandInTool::Rule>{}); }

    void hold() const { std::ofstream(tools / "hold") << "held"; }
    void release() const { fs::remove(tools / "hold"); }
    // How often the service listed the simulators: once per measurement that got that far.
    std::size_t listings() const { return xcrun->calls().size(); }
    std::shared_ptr<CachesService> service() {
        ToolPaths::Environment environment{{"OBRISK_XCRUN", xcrun->path().string()},
                                           {"OBRISK_ADB", (tools / "adb").string()}};
        CachesService::Setup setup{std::make_shared<SystemProcessRunner>(), home,
                                   ToolPaths(environment, home), "Devices"};
        setup.gate = &gate;
        return std::make_shared<CachesService>(std::move(setup));
    }

    PrivateFolder scratch{"caches-tool"};
    fs::path root = scratch.path();
    fs::path home = root / "home";
    fs::path tools = root / "tools";
    std::optional<StandInTool> xcrun;
    std::optional<StandInTool> adb;
    BuildSerialGate gate;
};

} // namespace obrisk::cachestest
