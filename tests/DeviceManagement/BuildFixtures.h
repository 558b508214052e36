#pragma once

// Test support for project builds: a folder of project files written from text, and a process
// runner that answers from a table instead of starting programs.

#include "DeviceManagement/ProcessRunner.h"
#include "Runtime/Paths.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace obrisk {

class ProjectTree {
public:
    ProjectTree() : folder_("build-fixture") { }

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return folder_.path() / relative; }

    // Writes `text` to the relative path, making its folders.
    std::filesystem::path write(const std::string& relative, const std::string& text = "") const {
        auto path = folder_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path folder(const std::string& relative) const {
        auto path = folder_.path() / relative;
        std::filesystem::create_directories(path);
        return path;
    }

private:
    PrivateFolder folder_;
};

// Answers each request with what `answer` gives for it (or throws what it throws), and keeps
// every request.
class TableRunner final : public ProcessRunner {
public:
    using Answer = std::function<ProcessOutput(const ProcessRequest&)>;
    explicit TableRunner(Answer answer) : answer_(std::move(answer)) { }

    // Each line of the answer's standard output also goes to `onLine`.
    boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback onLine,
                                              std::stop_token) override {
        requests.push_back(request);
        ProcessOutput output = answer_(request);
        for (std::size_t start = 0; onLine && start < output.standardOutput.size();) {
            std::size_t end = output.standardOutput.find('\n', start);
            end = end == std::string::npos ? output.standardOutput.size() : end;
            onLine(output.standardOutput.substr(start, end - start));
            start = end + 1;
        }
        co_return output;
    }

    std::vector<ProcessRequest> requests;

private:
    Answer answer_;
};

} // namespace obrisk
