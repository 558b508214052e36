#pragma once

// A debug bridge for the Android tests: a shell script in a private folder that logs every call to
// adb.log and plays one device whose shell is this machine's real /bin/sh (run in the folder):
//   -s <serial> shell <words...>   the words joined by spaces, as the bridge sends them, run by sh -c;
//                                  the UI helper's launch line starts the helper stand-in instead
//   -s <serial> push <file> <to>   copies nothing; fails when the file push-fails exists
//   -s <serial> exec-out ...       prints the file screen.bin
// A shell line "rm -rf ..." fails when rm-fails exists, and pkill only logs.
//
//   FakeBridge bridge;
//   Tools tools(bridge.paths());
//   AndroidShell shell("SERIAL1", tools);
//   bridge.file("mode", "hang\n");   bridge.log();   bridge.lines("helper.log");

#include "DeviceManagement/ToolPaths.h"
#include "Runtime/Paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace obrisk::testing {

class FakeBridge {
public:
    FakeBridge() : folder_("fake-adb") {
        std::string dir = folder_.path().string();
        std::string standin = std::string(OBRISK_BIN_DIR) + "/android-helper-standin";
        file("adb", "#!/bin/sh\n"
                    "dir='" +
                        dir +
                        "'\n"
                        "echo \"$*\" >> \"$dir/adb.log\"\n"
                        "if [ \"$1\" = -s ]; then shift 2; fi\n"
                        "cd \"$dir\" || exit 1\n"
                        "case \"$1\" in\n"
                        "push) if [ -e push-fails ]; then echo 'adb: error: failed to copy' >&2; exit 1; fi; "
                        "exit 0;;\n"
                        "exec-out) cat screen.bin 2>/dev/null; exit 0;;\n"
                        "shell) shift\n"
                        "  case \"$*\" in\n"
                        "  'exec env CLASSPATH='*) exec '" +
                        standin +
                        "' \"$dir\" \"$*\";;\n"
                        "  pkill*) exit 0;;\n"
                        "  'rm -rf '*) if [ -e rm-fails ]; then echo 'rm: Permission denied' >&2; exit 1; "
                        "fi; exit 0;;\n"
                        "  *) exec /bin/sh -c \"$*\";;\n"
                        "  esac;;\n"
                        "esac\n"
                        "exit 0\n");
        ::chmod(path("adb").c_str(), 0700);
    }

    std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

    ToolPaths paths() const { return ToolPaths({{"OBRISK_ADB", path("adb").string()}}, folder_.path()); }

    void file(const std::string& name, const std::string& content) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> found;
        std::istringstream in(read(name));
        for (std::string line; std::getline(in, line);) {
            found.push_back(line);
        }
        return found;
    }

    // The bridge's calls so far, one line each, arguments joined by spaces.
    std::vector<std::string> log() const { return lines("adb.log"); }

private:
    PrivateFolder folder_;
};

} // namespace obrisk::testing
