#pragma once

// Runs the end-to-end tests' client process (control_core_test_client) to its end and reads what
// it printed: one reply per line.

#include "Runtime/JSONValue.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace obrisk::testing {

// `arguments` follow the program name; `pid` gets the client's process id.
inline std::vector<JSONValue> runClient(std::vector<std::string> arguments, pid_t& pid) {
    auto run = runChild(std::string(OBRISK_BIN_DIR) + "/control_core_test_client", arguments);
    pid = run.pid;
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<JSONValue> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        replies.push_back(JSONValue::parse(line));
    }
    return replies;
}

} // namespace obrisk::testing
