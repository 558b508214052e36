// The source and clone UDIDs of the clone tests and one run of the real perfprobe with
// its reply parsed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "RunTool.h"

namespace obrisk::testing::clone {

inline const std::string kPerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";
inline const std::string kSource = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
inline const std::string kClone = "1A1B2C3D-4E5F-6789-ABCD-EF0123456789";

struct Reply {
    nlohmann::json reply;
    std::string err;
    int status;
};

inline Reply perfprobe(const std::string& command, const nlohmann::json& request) {
    auto r = runTool(kPerfprobe, {command}, request.dump());
    Reply out{nlohmann::json(), r.err, r.status};
    if (!r.out.empty()) {
        out.reply = nlohmann::json::parse(r.out);
    }
    return out;
}

} // namespace obrisk::testing::clone
