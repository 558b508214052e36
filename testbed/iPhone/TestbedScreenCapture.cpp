/*
 * Plays a scripted screen capture of the phone: a running session draws pictures on a thread of
 * its own, from the script's draw function or a rendered Phone, and hands them to the frame
 * handler until it is stopped. The session given to the caller owns the shared state, while the
 * source keeps only weak pointers, through which unplug reaches the sessions still open. A mutex
 * in each session guards its handlers and its stopping flag. Stopping is final: a later run is
 * refused.
 */
#include "TestbedScreenCapture.h"

#include "TestbedIPhoneHost.h"
#include "TestbedIPhoneRecord.h"
#include "phone/Phone.h"

#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace obrisk::testbed {

struct TestbedScreenCaptureSource::Session {
    TestbedCaptureScript script;
    TestbedIPhoneRecord record;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    ScreenCaptureSession::FrameHandler onFrame;
    ScreenCaptureSession::EndedHandler onEnded;
    std::thread drawer;

    void run() {
        std::unique_lock lock(mutex);
        // True means stop came during the delay, and the thread ends without a single picture.
        if (wake.wait_for(lock, script.firstPictureDelay, [&] { return stopping; })) {
            return;
        }
        // Drawing happens without the lock, so a slow picture does not keep stop from setting its
        // flag.
        lock.unlock();
        // Declared before phone, which holds its address, so it is destroyed after it.
        TestbedIPhoneHost host;
        std::unique_ptr<Phone> phone;
        if (!script.draw) {
            // The size is in points: 1170 / 3 = 390 by 2532 / 3 = 844, drawn at scale 3. The fixed
            // time text keeps the clock out of the pictures.
            phone = std::make_unique<Phone>(Phone::Config{.host = &host,
                                                          .springBoardPID = 1,
                                                          .width = record.width / 3.0,
                                                          .height = record.height / 3.0,
                                                          .scale = 3,
                                                          .now = {},
                                                          .timeText = [] { return std::string("9:41"); },
                                                          .deviceName = record.name});
        }
        for (int number = 0;; ++number) {
            RasterImage picture;
            if (script.draw) {
                picture = script.draw(number);
            } else {
                picture = RasterImage::filled(record.width, record.height);
                phone->advance();
                phone->render(picture.pixels.data(), static_cast<std::size_t>(picture.width),
                              static_cast<std::size_t>(picture.height), picture.bytesPerRow);
            }
            lock.lock();
            // stop may have come while the picture was being drawn; that picture is dropped.
            if (stopping) {
                return;
            }
            // Delivered under the lock, so that once stop has taken it no picture is on its way.
            if (onFrame) {
                onFrame(std::make_shared<const RasterImage>(std::move(picture)));
            }
            // Waiting releases the mutex. The interval starts after delivery, so drawing time adds
            // to the gap between pictures.
            if (wake.wait_for(lock, script.interval, [&] { return stopping; })) {
                return;
            }
            lock.unlock();
        }
    }

    void ended() {
        std::lock_guard lock(mutex);
        if (!stopping && onEnded) {
            onEnded();
        }
    }

    void stop() {
        {
            // Set under the mutex, so the drawer cannot miss it between testing the flag and going
            // to sleep. The lock is released before the join, because the drawer needs it to
            // finish.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (drawer.joinable() && drawer.get_id() != std::this_thread::get_id()) {
            drawer.join();
        }
        std::lock_guard lock(mutex);
        onFrame = nullptr;
        onEnded = nullptr;
    }
};

namespace testbedCaptureDetail {

class Session final : public ScreenCaptureSession {
public:
    explicit Session(std::shared_ptr<TestbedScreenCaptureSource::Session> core) : core_(std::move(core)) { }
    ~Session() override { core_->stop(); }

    std::vector<CaptureMedia> ports() const override {
        if (core_->script.audioOnly) {
            return {CaptureMedia::audio};
        }
        return {CaptureMedia::audio, CaptureMedia::video};
    }
    bool connect(std::size_t port) override {
        // The port is an index into ports(): 0 is audio and 1 is video, so only 1 connects, and
        // none does for an audio-only script.
        return !core_->script.refusesConnection && port < ports().size() &&
               ports()[port] == CaptureMedia::video;
    }
    bool run(FrameHandler onFrame, EndedHandler onEnded) override {
        if (core_->script.neverRuns) {
            return false;
        }
        {
            std::lock_guard lock(core_->mutex);
            // A second call while pictures are being drawn gives true and keeps the first
            // handlers; after stop it gives false.
            if (core_->drawer.joinable() || core_->stopping) {
                return !core_->stopping;
            }
            core_->onFrame = std::move(onFrame);
            core_->onEnded = std::move(onEnded);
        }
        // A silent script reports success but starts no thread. Its handlers are kept, so unplug
        // can still report the end.
        if (!core_->script.silent) {
            // The thread holds a plain pointer; the destructor's stop joins it before core_ is
            // released.
            core_->drawer = std::thread([core = core_.get()] { core->run(); });
        }
        return true;
    }
    void stop() override { core_->stop(); }

private:
    std::shared_ptr<TestbedScreenCaptureSource::Session> core_;
};

} // namespace testbedCaptureDetail

TestbedScreenCaptureSource::TestbedScreenCaptureSource(std::filesystem::path home,
                                                       TestbedCaptureScript script)
    : home_(std::move(home)), script_(std::move(script)) { }

TestbedScreenCaptureSource::~TestbedScreenCaptureSource() = default;

boost::asio::awaitable<bool> TestbedScreenCaptureSource::requestAccess() {
    co_return true;
}

void TestbedScreenCaptureSource::allowScreenCaptureDevices() {
    std::lock_guard lock(mutex_);
    ++allowances_;
}

std::vector<CaptureDevice> TestbedScreenCaptureSource::devices() {
    {
        std::lock_guard lock(mutex_);
        // With appearsOnQuery at 3, the first two calls find nothing and the third lists the
        // phone.
        if (++queries_ < script_.appearsOnQuery) {
            return {};
        }
    }
    auto record = TestbedIPhoneRecord::load(home_);
    if (!record || TestbedIPhoneRecord::unplugged(home_)) {
        return {};
    }
    std::vector<CaptureDevice> out;
    // Three copies get the identifier itself, then the same with "-1" and "-2". open compares only
    // the beginning, so it accepts each of them.
    for (int copy = 0; copy < script_.copies; ++copy) {
        out.push_back(
            {record->identifier + (copy ? "-" + std::to_string(copy) : std::string()), record->name});
    }
    return out;
}

std::unique_ptr<ScreenCaptureSession> TestbedScreenCaptureSource::open(const CaptureDevice& device) {
    auto record = TestbedIPhoneRecord::load(home_);
    if (script_.inputFails || !record || TestbedIPhoneRecord::unplugged(home_) ||
        !device.id.starts_with(record->identifier)) {
        throw std::runtime_error(inputErrorText);
    }
    auto core = std::make_shared<Session>();
    core->script = script_;
    core->record = *record;
    {
        std::lock_guard lock(mutex_);
        // Clears out sessions already destroyed, so the list does not grow with each open.
        std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
        sessions_.push_back(core);
    }
    return std::make_unique<testbedCaptureDetail::Session>(std::move(core));
}

int TestbedScreenCaptureSource::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

int TestbedScreenCaptureSource::allowances() const {
    std::lock_guard lock(mutex_);
    return allowances_;
}

void TestbedScreenCaptureSource::unplug() {
    // Strong pointers keep the sessions alive through the calls below. Those run after mutex_ is
    // released, so an ended handler may call back into this source.
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : sessions_) {
            if (auto session = weak.lock()) {
                live.push_back(std::move(session));
            }
        }
    }
    for (const auto& session : live) {
        session->ended();
    }
}

} // namespace obrisk::testbed
