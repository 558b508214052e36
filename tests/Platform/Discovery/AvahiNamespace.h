#pragma once

// A local network of a test's own with Avahi on it (AvahiNamespaceSetup.h): the test runs itself
// again inside the namespaces.
//
//   TEST(Suite, Case) {
//       if (!testing::insideAvahiNamespace()) {
//           testing::runInsideAvahiNamespace("Suite.Case");   // skips where namespaces can't be made
//           return;
//       }
//       ... // avahi-daemon is starting on v0 (10.77.0.1); wait for what it publishes
//   }

#include "AvahiNamespaceSetup.h"
#include "OnPath.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>

namespace obrisk::testing {

// Outside: sets up the namespaces and runs `test` of this executable again inside them, with
// `extra` added to its environment; skips when the machine cannot make them.
inline void runInsideAvahiNamespace(const std::string& test,
                                    const std::map<std::string, std::string>& extra = {},
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    AvahiNamespace space;
    std::vector<std::string> environment = space.environment(extra);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result =
        runChild(onPath("unshare"),
                 space.arguments({self, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}), {},
                 &environment, limit);
    if (result.status != 0 && result.out.find("[ RUN") == std::string::npos) {
        GTEST_SKIP() << "no namespaces or Avahi here: " << result.err;
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

} // namespace obrisk::testing
