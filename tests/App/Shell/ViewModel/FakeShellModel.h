#pragma once

// The shell's plain model with a log of the commands the shell gives, by name, for tests to check.

#include "App/Shell/ViewModel/PlainShellModel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace obrisk::test {

class FakeShellModel : public PlainShellModel {
public:
    FakeShellModel() { panes().showsDeveloperTools.set(true); }

    std::vector<std::string> log;

    bool logged(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

protected:
    void note(std::string command) override { log.push_back(std::move(command)); }
};

} // namespace obrisk::test
