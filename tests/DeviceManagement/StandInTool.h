#pragma once

// A stand-in for a device tool: a shell script that records each argument vector it gets and
// answers by the first rule whose text occurs in its joined arguments.

#include "Runtime/Actor.h"
#include "Runtime/Paths.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace obrisk {

class StandInTool {
public:
    struct Rule {
        std::string match; // occurs in "$*"
        std::string output; // printed on standard output
        int status = 0;
        std::string action; // shell commands run first, e.g. to write a file named by "$5"
    };

    StandInTool(const std::filesystem::path& folder, const std::string& name, std::vector<Rule> rules)
        : path_(folder / name), log_(folder / (name + ".log")) {
        std::string script =
            "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--'; } >> '" +
            log_.string() + "'\ncase \"$*\" in\n";
        for (std::size_t i = 0; i < rules.size(); ++i) {
            auto answer = folder / (name + ".answer" + std::to_string(i));
            std::ofstream(answer, std::ios::binary) << rules[i].output;
            script += "  *'" + rules[i].match + "'*) " + rules[i].action + "\n    cat '" + answer.string() +
                      "'; exit " + std::to_string(rules[i].status) + ";;\n";
        }
        script += "esac\nexit 0\n";
        std::ofstream(path_) << script;
        ::chmod(path_.c_str(), 0755);
    }

    const std::filesystem::path& path() const { return path_; }

    // Every call so far, one argument vector each.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> calls(1);
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (line == "--") {
                calls.emplace_back();
            } else {
                calls.back().push_back(line);
            }
        }
        calls.pop_back();
        return calls;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path log_;
};

} // namespace obrisk
