#include "AdbPhoneThread.h"

#include "AdbWire.h"
#include "Platform/Simulator/TestbedScreen.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <thread>

namespace obrisk::testbed {

using namespace std::chrono_literals;

namespace {

constexpr auto adbdFrameInterval = 16ms;

} // namespace

AdbPhoneThread::AdbPhoneThread(double drawSeconds) : drawSeconds_(drawSeconds) { }

AdbPhoneThread::~AdbPhoneThread() = default;

void AdbPhoneThread::start(PhoneConfig config, const std::string& screenName) {
    config.now = [this] { return phoneTime_ ? *phoneTime_ : Phone::Clock::now(); };
    phone_ = std::make_unique<Phone>(std::move(config));
    screen_ = std::make_unique<TestbedScreenWriter>(screenName, 1170, 2532, 1);
    pixels_.assign(screen_->bytesPerRow() * screen_->height(), 0);
    refreshes_ = RefreshGrid(std::chrono::steady_clock::now() - adbdFrameInterval, adbdFrameInterval);
}

void AdbPhoneThread::stop() {
    // Everything under the lock, nothing after it: once the loop sees `stopping_` the device ends, and
    // the caller (a detached signal waiter) must not touch it any more.
    std::lock_guard lock(tasksMutex_);
    stopping_ = true;
    tasksChanged_.notify_all();
}

void AdbPhoneThread::serve() {
    for (;;) {
        std::deque<std::function<void()>> work;
        Phone::Clock::time_point took;
        {
            std::unique_lock lock(tasksMutex_);
            auto wake = std::chrono::steady_clock::now() + 1s;
            if (auto deadline = phone_->nextDeadline()) {
                wake = std::min(wake, *deadline);
            }
            if (phone_->needsRender()) {
                if (!refreshDue_) {
                    refreshDue_ = refreshes_.dueAtOrAfter(std::chrono::steady_clock::now());
                }
                wake = std::min(wake, *refreshDue_);
            }
            tasksChanged_.wait_until(lock, wake, [&] { return stopping_ || !tasks_.empty(); });
            if (stopping_) {
                break;
            }
            work.swap(tasks_);
            took = Phone::Clock::now();
        }
        for (auto& task : work) {
            task();
        }
        phoneTime_ = took;
        phone_->advance();
        phoneTime_.reset();
        // The screen shows changes on its refresh grid, as a display does: a tap's down and its up
        // that come within one refresh show in one frame, and drawing time does not move the grid.
        if (phone_->needsRender()) {
            const auto now = std::chrono::steady_clock::now();
            if (!refreshDue_) {
                refreshDue_ = refreshes_.dueAtOrAfter(now);
            }
            if (now >= *refreshDue_) {
                refreshes_.drew(*refreshDue_);
                refreshDue_.reset();
                phone_->render(pixels_.data(), screen_->width(), screen_->height(), screen_->bytesPerRow());
                if (drawSeconds_.count() > 0) {
                    std::this_thread::sleep_for(drawSeconds_);
                }
                screen_->publish(pixels_.data());
            }
        }
    }
    // Work handed to the phone from now on is refused (stopping is set), and work still queued is
    // dropped: its waiters get a broken promise instead of waiting for a loop that has ended.
    std::lock_guard lock(tasksMutex_);
    tasks_.clear();
}

void AdbPhoneThread::unlinkScreen() {
    screen_->unlink();
}

std::string AdbPhoneThread::screenshot(bool png) {
    std::vector<std::uint8_t> bgra = onPhone([](Phone& shown) {
        std::vector<std::uint8_t> copy(1170 * 2532 * 4);
        shown.render(copy.data(), 1170, 2532, 1170 * 4);
        return copy;
    });
    // Android's screen turns with the device: the panel's portrait picture turned to match.
    PhoneOrientation orientation = onPhone([](Phone& shown) { return shown.orientation(); });
    QImage image(bgra.data(), 1170, 2532, 1170 * 4, QImage::Format_ARGB32);
    int degrees = orientation == PhoneOrientation::landscapeLeft        ? -90
                  : orientation == PhoneOrientation::landscapeRight     ? 90
                  : orientation == PhoneOrientation::portraitUpsideDown ? 180
                                                                        : 0;
    QImage turned = (degrees ? image.transformed(QTransform().rotate(degrees)) : image.copy())
                        .convertToFormat(QImage::Format_RGBA8888);
    if (png) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        turned.save(&buffer, "PNG");
        return bytes.toStdString();
    }
    std::string raw;
    adbPutWord(raw, static_cast<std::uint32_t>(turned.width()));
    adbPutWord(raw, static_cast<std::uint32_t>(turned.height()));
    adbPutWord(raw, 1); // RGBA_8888
    adbPutWord(raw, 0); // colour space: unknown
    for (int y = 0; y < turned.height(); ++y) {
        raw.append(reinterpret_cast<const char*>(turned.constScanLine(y)),
                   static_cast<std::size_t>(turned.width()) * 4);
    }
    return raw;
}

} // namespace obrisk::testbed
