#pragma once

// A debug bridge for the Android tests: a shell script in a private folder that logs every call to
// adb.log and plays one device whose shell is this machine's real /bin/sh (run in the folder, with
// the folder first on the path, so a test's scripts there stand in for the device's commands):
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

#include <cstdio>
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
                        "PATH=\"$dir:$PATH\"\n"
                        "if [ -d replies ]; then case \"$*\" in\n"
                        "  'shell exec env CLASSPATH='*) ;;\n"
                        "  shell\\ *) shift; exec /bin/sh \"$dir/scripted.sh\" \"$*\";;\n"
                        "  *) exec /bin/sh \"$dir/scripted.sh\" \"adb $*\";;\n"
                        "esac; fi\n"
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
        // Scripted replies, used once a test calls reply(): each call is written to lines.log
        // (NUL-ended: a shell line as sent, any other call as "adb <arguments>") and answered by the
        // first reply that matches it, else with nothing and status 0.
        file("scripted.sh", "dir='" + dir +
                                "'\n"
                                "line=\"$1\"\n"
                                "printf '%s\\0' \"$line\" >> \"$dir/lines.log\"\n"
                                "for m in \"$dir\"/replies/*.match; do\n"
                                "  [ -e \"$m\" ] || break\n"
                                "  base=\"${m%.match}\"\n"
                                "  want=$(cat \"$m\"; printf x); want=\"${want%x}\"\n"
                                "  if [ -e \"$base.prefix\" ]; then\n"
                                "    case \"$line\" in \"$want\"*) ;; *) continue;; esac\n"
                                "  else [ \"$line\" = \"$want\" ] || continue; fi\n"
                                "  if [ -e \"$base.once\" ]; then mv \"$m\" \"$m.used\"; fi\n"
                                "  if [ -e \"$base.run\" ]; then exec /bin/sh \"$base.run\" \"$line\"; fi\n"
                                "  [ -e \"$base.out\" ] && cat \"$base.out\"\n"
                                "  [ -e \"$base.err\" ] && cat \"$base.err\" >&2\n"
                                "  status=0; [ -e \"$base.status\" ] && status=$(cat \"$base.status\")\n"
                                "  exit \"$status\"\n"
                                "done\n"
                                "exit 0\n");
    }

    struct Reply {
        std::string out{};
        int status = 0;
        std::string err{};
        bool prefix = false; // matches every line that begins with the text
        bool once = false; // answers one call only
        std::string run{}; // a script run in place of the answer, given the line as $1 (its output streams)
    };

    // Answers the calls whose line is `line` (or begins with it); earlier replies win.
    void reply(const std::string& line, const Reply& answer) {
        std::filesystem::create_directories(path("replies"));
        char name[32];
        std::snprintf(name, sizeof name, "replies/%04d", replyCount_++);
        std::string base = name;
        file(base + ".match", line);
        file(base + ".out", answer.out);
        file(base + ".err", answer.err);
        file(base + ".status", std::to_string(answer.status));
        if (answer.prefix) {
            file(base + ".prefix", "");
        }
        if (answer.once) {
            file(base + ".once", "");
        }
        if (!answer.run.empty()) {
            file(base + ".run", answer.run);
        }
    }
    // Scripted calls answer with nothing and status 0 until a reply says otherwise.
    void scripted() { std::filesystem::create_directories(path("replies")); }

    // The scripted calls so far, exactly as sent.
    std::vector<std::string> sent() const {
        std::vector<std::string> found;
        std::string all = read("lines.log");
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
            found.push_back(all.substr(start, end - start));
        }
        return found;
    }
    void clearSent() const { file("lines.log", ""); }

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
    int replyCount_ = 0;
};

} // namespace obrisk::testing
