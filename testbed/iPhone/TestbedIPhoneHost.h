#pragma once

// What the testbed iPhone's phone needs of its device when the device only shows it: apps get
// process ids and end quietly, and the log goes nowhere.

#include "phone/Phone.h"

#include <string>

namespace obrisk::testbed {

class TestbedIPhoneHost final : public PhoneHost {
public:
    int startApp(const std::string&) override { return nextPID_++; }
    void stopApp(const std::string&) override { }
    void log(const std::string&, const std::string&) override { }

private:
    int nextPID_ = 400;
};

} // namespace obrisk::testbed
