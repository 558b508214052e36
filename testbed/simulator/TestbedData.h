#pragma once

// What a simulator's data folder holds before anyone used it: the system's caches, logs and
// temporary files, downloaded language data and a document, laid out where the runtime keeps them,
// so that a scan of a fresh testbed simulator finds each kind of data a real one has.
//
//   TestbedDevice phone = set.create("Phone", type, runtime);
//   TestbedData::seed(phone);       // simctl create and erase do this too
//
// Light header.

#include "Platform/Simulator/TestbedDeviceSet.h"

#include <cstddef>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct TestbedData {
    // One file of the fresh data folder: where under the data folder, and how many bytes.
    struct File {
        std::string relativePath;
        std::size_t bytes;
    };
    static const std::vector<File>& files();
    // Writes every file (and the folders above it) into the device's data folder.
    static void seed(const TestbedDevice& device);
};

} // namespace obrisk::testbed
