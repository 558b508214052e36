#pragma once

// The testbed's stand-in for the host's capture facility, which Linux lacks: the testbed iPhone,
// while it is plugged in, offers its screen as a capture device, and a session on it draws the
// testbed phone at the phone's screen size as opaque BGRA pictures. Access is always granted. A
// script plays what a real capture device does wrong.
//
//   TestbedScreenCaptureSource source(TestbedIPhoneRecord::home(), {.appearsOnQuery = 3});
//   auto devices = source.devices();      // empty for two queries, then the phone
//   source.unplug();                      // every running session reports its end
//
// Drawing the phone needs a QGuiApplication (offscreen will do). Thread-safe; each session draws
// on a thread of its own, which alone touches its phone.

#include "Devices/iPhone/Stream/ScreenCaptureSource.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace obrisk::testbed {

struct TestbedCaptureScript {
    // The phone is listed from this query on; 1 lists it at once.
    int appearsOnQuery = 1;
    // How many capture devices carry the phone's name.
    int copies = 1;
    // The device input cannot be made (another program holds the device).
    bool inputFails = false;
    // The input offers sound only.
    bool audioOnly = false;
    bool refusesConnection = false;
    bool neverRuns = false;
    // The session runs but sends no picture (a locked phone that was not trusted).
    bool silent = false;
    // The first picture comes this long after the session started.
    std::chrono::milliseconds firstPictureDelay{0};
    std::chrono::milliseconds interval{33};
    // Pictures from here instead of the testbed phone: the picture numbered from 0.
    std::function<RasterImage(int number)> draw;
};

class TestbedScreenCaptureSource final : public ScreenCaptureSource {
public:
    static constexpr const char* inputErrorText = "The device is in use by another application.";

    explicit TestbedScreenCaptureSource(std::filesystem::path home, TestbedCaptureScript script = {});
    ~TestbedScreenCaptureSource() override;

    boost::asio::awaitable<bool> requestAccess() override;
    void allowScreenCaptureDevices() override;
    std::vector<CaptureDevice> devices() override;
    std::unique_ptr<ScreenCaptureSession> open(const CaptureDevice& device) override;

    int queries() const;
    int allowances() const;
    // Every running session reports the end of its picture, as when the cable is pulled.
    void unplug();

    struct Session;

private:
    std::filesystem::path home_;
    TestbedCaptureScript script_;
    mutable std::mutex mutex_;
    int queries_ = 0;
    int allowances_ = 0;
    std::vector<std::weak_ptr<Session>> sessions_;
};

} // namespace obrisk::testbed
