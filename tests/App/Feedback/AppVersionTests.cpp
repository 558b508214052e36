#include "App/Feedback/AppVersion.h"

#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

TEST(AppVersion, SystemValuesComeFromFirmwareProcAndTheKernelTree) {
    PrivateFolder root("facts");
    put(root.path() / "sys/devices/virtual/dmi/id/product_name", "ThinkPad X1\n");
    put(root.path() / "sys/devices/virtual/dmi/id/sys_vendor", "LENOVO\n");
    put(root.path() / "proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-1185G7\n\n"
        "processor\t: 1\nmodel name\t: other\n");
    put(root.path() / "proc/sys/kernel/osrelease", std::string("6.1.0-18-amd64\n\0junk", 20));
    put(root.path() / "etc/os-release",
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    put(root.path() / "proc/secret", "must not be reachable");

    EXPECT_EQ(AppVersion::sysctl("hw.model", root.path()), "LENOVO ThinkPad X1");
    EXPECT_EQ(AppVersion::sysctl("machdep.cpu.brand_string", root.path()), "Intel(R) Core(TM) i7-1185G7");
    EXPECT_EQ(AppVersion::sysctl("kernel.osrelease", root.path()), "6.1.0-18-amd64");
    for (std::string_view missing :
         {"kernel.nothing", "", "..secret", "kernel..osrelease", "a/../../secret"}) {
        EXPECT_EQ(AppVersion::sysctl(missing, root.path()), std::nullopt) << missing;
    }
    EXPECT_EQ(AppVersion::osVersion(root.path(), "6.1.0"), "Debian GNU/Linux 12 (bookworm), kernel 6.1.0");

    PrivateFolder bare("bare");
    EXPECT_EQ(AppVersion::sysctl("hw.model", bare.path()), std::nullopt);
    EXPECT_EQ(AppVersion::osVersion(bare.path(), "6.1.0"), "Linux 6.1.0");
    EXPECT_EQ(AppVersion::osVersion(bare.path(), ""), "unavailable");
}

} // namespace
} // namespace obrisk
