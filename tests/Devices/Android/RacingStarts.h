#pragma once

// Two recording starts on one lane at the same moment, each from a thread of its own: one records,
// the other is refused as busy, and the refused one leaves its file as it was.
//
//   expectBusyStartsKeepTheirFiles([&](std::filesystem::path file) { return lane->startRecording(file); },
//                                  [&] { stopTheRecording(); }, folder.path());

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <string>

namespace obrisk::testing {

inline void expectBusyStartsKeepTheirFiles(
    const std::function<boost::asio::awaitable<void>(std::filesystem::path)>& start,
    const std::function<void()>& stopTheRecording, const std::filesystem::path& folder, int rounds = 20) {
    for (int round = 0; round < rounds; ++round) {
        std::array<std::filesystem::path, 2> files{folder / ("first-" + std::to_string(round) + ".mp4"),
                                                   folder / ("second-" + std::to_string(round) + ".mp4")};
        for (const auto& file : files) {
            std::ofstream(file) << "what was there";
        }
        std::latch together(2);
        auto attempt = [&](const std::filesystem::path& file) {
            boost::asio::io_context io;
            together.arrive_and_wait();
            auto started = boost::asio::co_spawn(io, start(file), boost::asio::use_future);
            io.run();
            try {
                started.get();
                return true;
            } catch (const ControlError& error) {
                EXPECT_EQ(error.kind(), ControlError::Kind::busy) << error.reason();
                return false;
            }
        };
        auto first = std::async(std::launch::async, attempt, files[0]);
        auto second = std::async(std::launch::async, attempt, files[1]);
        const bool firstStarted = first.get();
        const bool secondStarted = second.get();
        ASSERT_NE(firstStarted, secondStarted) << "exactly one of two starts records, round " << round;
        EXPECT_EQ(readWholeFile(files[firstStarted ? 1 : 0]), "what was there")
            << "the refused start's file, round " << round;
        stopTheRecording();
    }
}

} // namespace obrisk::testing
