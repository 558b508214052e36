// Clones of simulators that still refer to the simulator they were copied from: the audit
// of their links, shared files and file-system boundaries, and the scan of lsof output for
// files that a clone's processes hold open inside the source. Nothing here changes disk.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe::ios_clone {

struct Simulator {
    std::string udid;
    std::string dataDirectory;
};

struct Request {
    Simulator source;
    Simulator clone;
    std::optional<std::string> logsDirectory;
};

struct OpenFileRequest {
    Request target;
    std::set<std::uint32_t> processIds;
    std::string observation;
};

// Components of a path; an absolute path starts with "/". Repeated separators and "."
// components make no difference.
std::vector<std::string> pathComponents(std::string_view path);

Simulator readSimulator(const json::Value& value);
Request readRequest(const json::Value& value);
OpenFileRequest readOpenFileRequest(const json::Value& value);

struct Device {
    std::string directory; // canonical
    struct stat status { };
};

Device device(const Simulator& simulator);
std::pair<Device, Device> pair(const Request& request);
// (source logs directory, clone logs directory), or none.
std::optional<std::pair<std::string, std::string>> logReplacement(const Request& request);

// What still ties a clone to its source, in walk order.
struct Finding {
    enum class Kind { Symlink, SharedFile, FilesystemBoundary };
    Kind kind = Kind::Symlink;
    std::string path; // relative to the clone's device directory
    std::string target; // symlink: the link's text
    std::optional<std::string> replacement; // symlink: where it should point instead
    std::string sourcePath; // shared file: the same file in the source
};

struct Report {
    std::string sourceUdid;
    std::string cloneUdid;
    std::string sourceDirectory;
    std::string cloneDirectory;
    std::vector<Finding> findings;
};

Report auditReport(const Request& request);
json::Out reportJson(const Report& report);

// `negative` is set when the reply's verdict is negative: the audit found references, or
// the scan found open source files or processes without absolute names.
json::Out audit(const Request& request, bool& negative);
json::Out auditOpenFiles(const OpenFileRequest& request, bool& negative);

namespace open_files {

std::string normalize(const std::string& path);

struct Scan {
    std::uint64_t absolutePaths = 0;
    std::set<std::uint32_t> missing;
    std::vector<std::pair<std::uint32_t, std::string>> references; // ordered, unique by components
};

Scan scan(const std::set<std::uint32_t>& processIds, const std::string& observation,
          const std::vector<std::string>& roots);

} // namespace open_files
} // namespace obrisk::perfprobe::ios_clone
