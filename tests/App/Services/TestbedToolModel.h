#pragma once

// The fake agent model, except that every tool really runs (the app's own runner), pointed at a
// testbed device set through the variables it is given; it notes each run's words and can fail or
// change the world before a run starts.
//
//   TestbedToolModel model{loop.main.executor(), harness.environment()};
//   model.beforeRun = [&](const std::vector<std::string>& words) { ... };

#include "App/Control/FakeAgentModel.h"
#include "Devices/Common/Tools.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace obrisk::testing {

class TestbedToolModel : public FakeAgentModel {
public:
    // The clock times the tools' runs out.
    TestbedToolModel(Executor main, std::map<std::string, std::string> variables,
                     Clock& clock = Clock::live())
        : FakeAgentModel(std::move(main)), runner(ToolPaths::forProcess(), clock) {
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            environment[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        for (auto& [name, value] : variables) {
            environment[name] = value;
        }
    }

    std::map<std::string, std::string> environment;
    std::vector<std::string> tools; // the first two words of each run
    std::vector<std::string> lines; // every word of each run
    // Called with each run's words before it starts; what it throws is the run's failure.
    std::function<void(const std::vector<std::string>&)> beforeRun;

    boost::asio::awaitable<std::string> runTool(std::string executable, std::vector<std::string> arguments,
                                                std::chrono::seconds timeout, std::stop_token stop) override {
        std::string run = std::filesystem::path(executable).filename().string();
        for (std::size_t i = 0; i < std::min<std::size_t>(arguments.size(), 2); ++i) {
            run += " " + arguments[i];
        }
        tools.push_back(run);
        std::string line = run;
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            line += " " + arguments[i];
        }
        lines.push_back(line);
        if (beforeRun) {
            beforeRun(arguments);
        }
        // The app's own runner: a status other than 0 is its failure, with the status.
        co_return co_await runner.run(executable, std::move(arguments), timeout, environment, stop);
    }
    Tools runner;
    std::string xcrunPath() const override { return environment.at("OBRISK_XCRUN"); }
};

} // namespace obrisk::testing
