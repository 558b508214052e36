#pragma once

// Runs the `perfprobe` helper that ships beside the app's executable (never one found on the search
// path) with one subcommand and its words, through the model's process runner with a time-out, and
// answers its standard output.
//
//   PerfprobeHelper helper(model, PerfprobeHelper::ownFolder());
//   std::string report = co_await helper.run({"doctor-report", request}, 5s, stop);
//
// A missing helper fails with the model's "unavailable" failure "The perfprobe helper is missing.";
// the runner's failures pass on. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/AgentModel.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class PerfprobeHelper {
public:
    static constexpr std::string_view missing = "The perfprobe helper is missing.";

    PerfprobeHelper(AgentModel& model, std::string folder) : model_(model), folder_(std::move(folder)) { }

    // The folder of this process's own executable, with symbolic links resolved.
    static std::string ownFolder();

    std::string path() const { return folder_ + "/perfprobe"; }

    boost::asio::awaitable<std::string> run(std::vector<std::string> words, std::chrono::seconds timeout,
                                            std::stop_token stop = {});
    // The same with the request read from `input` on the helper's standard input: one argument holds
    // less than 128 KiB on Linux (the kernel counts its closing zero byte), a request may hold that.
    boost::asio::awaitable<std::string> runReading(std::filesystem::path input,
                                                   std::vector<std::string> words,
                                                   std::chrono::seconds timeout, std::stop_token stop = {});

private:
    // The helper's path; the model's "unavailable" failure when it is not an executable file.
    std::string checkedPath() const;

    AgentModel& model_;
    std::string folder_;
};

} // namespace obrisk
