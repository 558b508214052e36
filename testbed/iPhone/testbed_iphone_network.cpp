// The testbed iPhone's network side: while the phone's Wi-Fi is on it advertises the remote pairing
// service on Avahi and lets paired computers in over TCP (TestbedIPhoneWifi). Runs until SIGTERM.
//   testbed-iphone-network          the phone of OBRISK_TESTBED_IPHONE_HOME (or the data folder)

#include "TestbedIPhoneRecord.h"
#include "TestbedIPhoneWifi.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << "\n";
        return 64;
    }
    const auto home = obrisk::testbed::TestbedIPhoneRecord::home();
    if (!obrisk::testbed::TestbedIPhoneRecord::load(home) ||
        !obrisk::testbed::TestbedIPhoneWifi::identity(home)) {
        std::cerr << "iphone network: the phone's folder " << home << " cannot be written\n";
        return 2;
    }
    return obrisk::testbed::TestbedIPhoneWifi::runNetworkSide(home);
}
