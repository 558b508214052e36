#include "FakeEmulatorService.h"

#include "AgentWire/AgentWire.h"
#include "HeldClipText.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Simulator/TestbedScreen.h"

#include "emulator_controller.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace obrisk::testbed {

namespace control = android::emulation::control;

std::uint8_t fakePixelByte(int x, int y, int channel, std::uint32_t sequence) {
    return static_cast<std::uint8_t>(x + 3 * y + 7 * channel + static_cast<int>(sequence));
}

namespace {

std::string paint(int width, int height, std::uint32_t sequence) {
    std::string pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, '\0');
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                pixels[i++] = static_cast<char>(fakePixelByte(x, y, c, sequence));
            }
        }
    }
    return pixels;
}

// Copies pixels into the named shared memory when it is large enough.
bool writeShared(const std::string& name, const std::string& pixels) {
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        return false;
    }
    struct stat info { };
    bool ok = fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= pixels.size();
    if (ok) {
        void* memory = mmap(nullptr, pixels.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = memory != MAP_FAILED;
        if (ok) {
            std::memcpy(memory, pixels.data(), pixels.size());
            munmap(memory, pixels.size());
        }
    }
    ::close(fd);
    return ok;
}

// The largest size of the panel's shape that fits the requested box.
std::pair<int, int> fitted(int panelWidth, int panelHeight, int width, int height) {
    double scale =
        std::min(static_cast<double>(width) / panelWidth, static_cast<double>(height) / panelHeight);
    return {std::max(1, static_cast<int>(panelWidth * scale)),
            std::max(1, static_cast<int>(panelHeight * scale))};
}

// A testbed device's screen as the emulator maps it. A guest that restarts (a reboot, a snapshot
// loaded) draws into a screen made afresh under the same name: the new one is mapped in place of the
// one it left, so that the picture goes on showing the guest. Any thread.
class GuestScreen {
public:
    using Reader = obrisk::TestbedScreenReader;

    // Throws as the reader does when the screen is missing or malformed.
    explicit GuestScreen(std::string name) : name_(std::move(name)) { current_ = attach(); }

    std::shared_ptr<const Reader> current() {
        std::lock_guard lock(mutex_);
        if (objectOf(name_) != object_) {
            try {
                current_ = attach();
            } catch (const std::exception&) {
                // A guest between two screens: the one it left until the next one is whole.
            }
        }
        return current_;
    }

private:
    using Object = std::optional<std::pair<dev_t, ino_t>>;

    static Object objectOf(const std::string& name) {
        const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            return std::nullopt;
        }
        struct stat info { };
        const bool known = ::fstat(fd, &info) == 0;
        ::close(fd);
        return known ? Object(std::pair{info.st_dev, info.st_ino}) : std::nullopt;
    }

    // The screen the name holds now, and which object that is (looked at before and after mapping:
    // one replaced in between is mapped again).
    std::shared_ptr<const Reader> attach() {
        for (int tries = 0;; ++tries) {
            const Object before = objectOf(name_);
            auto reader = std::make_shared<const Reader>(name_);
            object_ = objectOf(name_);
            if (object_ == before || tries == 2) {
                return reader;
            }
        }
    }

    const std::string name_;
    std::mutex mutex_;
    std::shared_ptr<const Reader> current_;
    Object object_;
};

// The testbed screen as the emulator's display gives it at one size, in RGBA. The whole frame is
// copied first, between two of the phone's draws (a copy the phone drew over is made again, for up
// to a second: a screen that animates right after input is still read), and scaled from that copy,
// each pixel the average of the screen's pixels it covers, so that thin strokes stay visible in a
// smaller picture as on a real display. Asked again while the screen has not changed, it answers
// the picture it made before. One thread at a time.
class ScreenPictures {
public:
    explicit ScreenPictures(GuestScreen& screen) : guest_(screen) { }

    // The current frame at width x height, until the next call; empty when no whole frame could be
    // read.
    const std::string& at(int width, int height) {
        static const std::string none;
        if (!copyFrame()) {
            return none;
        }
        if (width != width_ || height != height_ || pixels_.empty()) {
            const obrisk::BGRAView frame{copy_.data(), screen_->width(), screen_->height(),
                                         screen_->bytesPerRow()};
            const bool same =
                width == static_cast<int>(frame.width) && height == static_cast<int>(frame.height);
            obrisk::BGRAImage scaled;
            if (!same) {
                scaled = obrisk::ImageCodec::scale(frame, static_cast<std::size_t>(width),
                                                   static_cast<std::size_t>(height));
            }
            const std::uint8_t* from = same ? copy_.data() : scaled.pixels.data();
            const std::size_t stride = same ? frame.bytesPerRow : static_cast<std::size_t>(width) * 4;
            pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, '\0');
            std::size_t i = 0;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* bgra = from + static_cast<std::size_t>(y) * stride;
                for (int x = 0; x < width; ++x, bgra += 4) {
                    pixels_[i++] = static_cast<char>(bgra[2]);
                    pixels_[i++] = static_cast<char>(bgra[1]);
                    pixels_[i++] = static_cast<char>(bgra[0]);
                    pixels_[i++] = static_cast<char>(0xFF);
                }
            }
            width_ = width;
            height_ = height;
        }
        return pixels_;
    }

private:
    // Brings the copy up to the guest's current frame; false when none could be read whole.
    bool copyFrame() {
        if (auto now = guest_.current(); now != screen_) {
            screen_ = std::move(now);
            seed_ = 1;
        }
        const Reader& screen = *screen_;
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        do {
            if (!screen.lock()) {
                continue;
            }
            const std::uint32_t seed = screen.seed();
            if (seed == seed_) {
                return true;
            }
            const std::size_t size = screen.bytesPerRow() * screen.height();
            copy_.resize(size);
            std::memcpy(copy_.data(), screen.pixels(), size);
            if (screen.seed() == seed) {
                seed_ = seed;
                pixels_.clear();
                return true;
            }
        } while (std::chrono::steady_clock::now() < patience);
        return false;
    }

    using Reader = obrisk::TestbedScreenReader;
    GuestScreen& guest_;
    std::shared_ptr<const Reader> screen_;
    std::vector<std::uint8_t> copy_;
    std::uint32_t seed_ = 1; // odd: no frame copied yet
    int width_ = 0;
    int height_ = 0;
    std::string pixels_;
};

// A connection to a testbed device's framework socket: requests of a type byte, a little-endian
// length and a body, each answered the same way.
class FrameworkLink {
public:
    explicit FrameworkLink(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FrameworkLink() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FrameworkLink(const FrameworkLink&) = delete;
    FrameworkLink& operator=(const FrameworkLink&) = delete;

    // One touch of the agent's wire, its first finger at x and y (fractions of the screen), in the
    // framework's frame: the type, a 32-bit length and the body.
    bool touch(obrisk::AgentWire::TouchAction action, double x, double y) {
        namespace W = obrisk::AgentWire;
        const W::Bytes message = W::touch(action, 0, x, y);
        W::Bytes request{message.front()};
        W::putU32(request, static_cast<std::uint32_t>(message.size() - W::frameHeaderSize));
        request.insert(request.end(), message.begin() + W::frameHeaderSize, message.end());
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(request.size())) {
            return false;
        }
        std::uint8_t head[5];
        if (!readExactly(head, sizeof head)) {
            return false;
        }
        std::string body(obrisk::AgentWire::getU32(head + 1), '\0');
        return readExactly(reinterpret_cast<std::uint8_t*>(body.data()), body.size()) && head[0] == 0;
    }

    // The quarter turns the phone's display shows now (the framework's display: its turned width and
    // height and its rotation in degrees); none when the framework does not answer.
    std::optional<int> turns() {
        const std::uint8_t request[5] = {200, 0, 0, 0, 0};
        std::uint8_t head[5];
        if (fd_ < 0 ||
            ::send(fd_, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request) ||
            !readExactly(head, sizeof head)) {
            return std::nullopt;
        }
        std::string body(obrisk::AgentWire::getU32(head + 1), '\0');
        if (!readExactly(reinterpret_cast<std::uint8_t*>(body.data()), body.size()) || head[0] != 0 ||
            body.size() != 12) {
            return std::nullopt;
        }
        return static_cast<int>(
            obrisk::AgentWire::getU32(reinterpret_cast<const std::uint8_t*>(body.data()) + 8) / 90 % 4);
    }

private:
    bool readExactly(std::uint8_t* into, std::size_t size) {
        for (std::size_t have = 0; have < size;) {
            ssize_t got = ::read(fd_, into + have, size - have);
            if (got <= 0) {
                return false;
            }
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
};

// The named shared memory mapped for a whole stream.
class SharedRegion {
public:
    SharedRegion(const std::string& name, std::size_t size) : size_(size) {
        int fd = shm_open(name.c_str(), O_RDWR, 0);
        if (fd < 0) {
            return;
        }
        struct stat info { };
        if (fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= size) {
            void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (memory != MAP_FAILED) {
                memory_ = static_cast<std::uint8_t*>(memory);
            }
        }
        ::close(fd);
    }
    ~SharedRegion() {
        if (memory_) {
            munmap(memory_, size_);
        }
    }
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;
    std::uint8_t* memory() const { return memory_; }

private:
    std::size_t size_;
    std::uint8_t* memory_ = nullptr;
};

// An encoded message lent to the library as a reply: it sends the bytes from where they lie and lets
// go of them once they are on the wire.
grpc::ByteBuffer lend(std::shared_ptr<const std::string> bytes) {
    auto* owner = new std::shared_ptr<const std::string>(std::move(bytes));
    grpc::Slice slice(
        const_cast<char*>((*owner)->data()), (*owner)->size(),
        [](void* held) { delete static_cast<std::shared_ptr<const std::string>*>(held); }, owner);
    return grpc::ByteBuffer(&slice, 1);
}

// A request read as the library reads it for a generated method, with the same status when it
// cannot be read; the request's bytes are shared, not copied.
template <typename Message>
grpc::Status read(const grpc::ByteBuffer& request, Message* message) {
    grpc::ByteBuffer shared(request);
    return grpc::SerializationTraits<Message>::Deserialize(&shared, message);
}

// A call that a test stalls: it ends when the client cancels it, or after 30 s as the stalls of the
// other calls give up (whoever waits on such a call without a limit is let go in the end).
class Stalled final : public grpc::ServerUnaryReactor {
public:
    Stalled(std::function<void()> onCancel, std::function<void()> onGivingUp)
        : onCancel_(std::move(onCancel)), state_(std::make_shared<State>()) {
        // The call is not done before it is finished, so the reactor lives until this thread's Finish.
        std::thread([state = state_, this, onGivingUp = std::move(onGivingUp)] {
            {
                std::unique_lock lock(state->mutex);
                if (state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->ended; })) {
                    return;
                }
                state->ended = true;
            }
            onGivingUp();
            Finish(grpc::Status::CANCELLED);
        }).detach();
    }
    void OnCancel() override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ended) {
                return;
            }
            state_->ended = true;
        }
        state_->changed.notify_all();
        onCancel_();
        Finish(grpc::Status::CANCELLED);
    }
    void OnDone() override { delete this; }

private:
    // Shared with the give-up's thread, which may outlive the call.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };
    std::function<void()> onCancel_;
    std::shared_ptr<State> state_;
};

using generated = control::EmulatorController;

// The screenshot and the clipboard's upload and read are the calls that carry megabytes; they take
// and give the library's own buffers, so a picture is encoded once per size and never copied into a
// reply, and an uploaded text stays in the buffers it was received in until a read sends them back.
using ServiceBase =
    generated::WithRawCallbackMethod_getScreenshot<generated::WithRawCallbackMethod_setClipboard<
        generated::WithRawCallbackMethod_getClipboard<generated::Service>>>;

class Service final : public ServiceBase {
public:
    explicit Service(FakeEmulatorOptions options) : options_(std::move(options)) {
        if (!options_.screen.empty()) {
            screen_ = std::make_unique<GuestScreen>(options_.screen);
            options_.panelWidth = static_cast<int>(screen_->current()->width());
            options_.panelHeight = static_cast<int>(screen_->current()->height());
        }
    }

    grpc::Status getStatus(grpc::ServerContext* context, const control::Empty*,
                           control::EmulatorStatus* reply) override {
        if (auto refused = admit(context, "getStatus")) {
            return *refused;
        }
        reply->set_booted(true);
        auto* config = reply->mutable_hardware_config();
        auto* width = config->add_entry();
        width->set_key("hw.lcd.width");
        width->set_value(std::to_string(options_.panelWidth));
        auto* height = config->add_entry();
        height->set_key("hw.lcd.height");
        height->set_value(std::to_string(options_.panelHeight));
        return grpc::Status::OK;
    }

    grpc::ServerUnaryReactor* getScreenshot(grpc::CallbackServerContext* context,
                                            const grpc::ByteBuffer* request,
                                            grpc::ByteBuffer* reply) override {
        control::ImageFormat format;
        if (auto status = read(*request, &format); !status.ok()) {
            return finished(context, status);
        }
        return answer(context, "getScreenshot", [&] {
            int width = format.width() ? static_cast<int>(format.width()) : options_.panelWidth;
            int height = format.height() ? static_cast<int>(format.height()) : options_.panelHeight;
            if (screen_) {
                std::tie(width, height) = fitted(options_.panelWidth, options_.panelHeight, width, height);
                control::Image image;
                describe(&image, width, height, 0);
                image.set_image(ScreenPictures(*screen_).at(width, height));
                *reply = lend(std::make_shared<const std::string>(image.SerializeAsString()));
            } else {
                *reply = lend(encodedPicture(width, height));
            }
            return grpc::Status::OK;
        });
    }

    grpc::Status streamScreenshot(grpc::ServerContext* context, const control::ImageFormat* request,
                                  grpc::ServerWriter<control::Image>* writer) override {
        if (auto refused = admit(context, "streamScreenshot")) {
            return *refused;
        }
        int width = request->width() ? static_cast<int>(request->width()) : options_.panelWidth;
        int height = request->height() ? static_cast<int>(request->height()) : options_.panelHeight;
        const auto& handle = request->transport().handle();
        if (screen_) {
            std::tie(width, height) = fitted(options_.panelWidth, options_.panelHeight, width, height);
            return streamScreen(context, writer, width, height, handle);
        }
        if (options_.frameInterval.count() > 0 && request->transport().channel() == 1 && !handle.empty()) {
            return streamEvery(context, writer, width, height, handle);
        }
        for (int sequence = 1; sequence <= options_.streamFrames; ++sequence) {
            control::Image image;
            describe(&image, width, height, static_cast<std::uint32_t>(sequence));
            auto pixels = paint(width, height, static_cast<std::uint32_t>(sequence));
            if (request->transport().channel() == 1 && !handle.empty()) {
                if (!writeShared(handle, pixels)) {
                    return {grpc::StatusCode::FAILED_PRECONDITION, "no shared memory"};
                }
            } else {
                image.set_image(pixels);
            }
            if (!writer->Write(image)) {
                return grpc::Status::CANCELLED;
            }
        }
        waitForCancel(context, "streamScreenshot");
        return grpc::Status::CANCELLED;
    }

    grpc::Status streamInputEvent(grpc::ServerContext* context,
                                  grpc::ServerReader<control::InputEvent>* reader, control::Empty*) override {
        if (auto refused = admit(context, "streamInputEvent")) {
            return *refused;
        }
        control::InputEvent event;
        std::unique_ptr<FrameworkLink> phone;
        if (!options_.framework.empty()) {
            phone = std::make_unique<FrameworkLink>(options_.framework);
        }
        std::optional<int> followed; // the finger down on the phone: it follows the first one only
        int turns = 0; // the display's rotation when that finger went down
        const auto deliver = [&](const control::Touch& touch) {
            if (!phone || (followed && *followed != touch.identifier())) {
                return;
            }
            // A touch with pressure goes down, or moves once down; one without pressure lifts.
            using obrisk::AgentWire::TouchAction;
            TouchAction action = TouchAction::down;
            if (touch.pressure() > 0) {
                if (!followed) {
                    turns = phone->turns().value_or(0);
                }
                action = followed ? TouchAction::move : TouchAction::down;
                followed = touch.identifier();
            } else if (followed) {
                action = TouchAction::up;
                followed.reset();
            } else {
                return;
            }
            // The emulator's touches lie on its panel as it stands; the guest turns them with its
            // display, so a point reaches the phone in the turned display's own fractions.
            const double across = static_cast<double>(touch.x()) / options_.panelWidth;
            const double down = static_cast<double>(touch.y()) / options_.panelHeight;
            const std::pair<double, double> shown = turns == 1   ? std::pair{down, 1 - across}
                                                    : turns == 2 ? std::pair{1 - across, 1 - down}
                                                    : turns == 3 ? std::pair{1 - down, across}
                                                                 : std::pair{across, down};
            phone->touch(action, shown.first, shown.second);
        };
        // A loaded guest: each touch reaches the phone `touchLag` after it came, in order and with
        // the time between touches kept, while the stream goes on taking more.
        struct Late {
            control::Touch touch;
            std::chrono::steady_clock::time_point due;
        };
        std::mutex lateMutex;
        std::condition_variable lateChanged;
        std::deque<Late> late;
        bool ended = false;
        std::thread deliverer;
        if (options_.touchLag.count() > 0) {
            deliverer = std::thread([&] {
                std::unique_lock lock(lateMutex);
                while (true) {
                    lateChanged.wait(lock, [&] { return ended || !late.empty(); });
                    if (late.empty()) {
                        return;
                    }
                    const Late next = late.front();
                    late.pop_front();
                    lock.unlock();
                    std::this_thread::sleep_until(next.due);
                    deliver(next.touch);
                    lock.lock();
                }
            });
        }
        while (reader->Read(&event)) {
            for (const auto& touch : event.touch_event().touches()) {
                emit("touch " + std::to_string(touch.x()) + " " + std::to_string(touch.y()) + " " +
                     std::to_string(touch.identifier()) + " " + std::to_string(touch.pressure()) + " " +
                     std::to_string(touch.touch_major()));
                if (!deliverer.joinable()) {
                    deliver(touch);
                    continue;
                }
                std::lock_guard lock(lateMutex);
                late.push_back({touch, std::chrono::steady_clock::now() + options_.touchLag});
                lateChanged.notify_one();
            }
        }
        if (deliverer.joinable()) {
            {
                std::lock_guard lock(lateMutex);
                ended = true;
            }
            lateChanged.notify_one();
            deliverer.join(); // what came before the stream ended still reaches the phone
        }
        emit(context->IsCancelled() ? "cancelled streamInputEvent" : "input closed");
        return grpc::Status::OK;
    }

    grpc::ServerUnaryReactor* getClipboard(grpc::CallbackServerContext* context,
                                           const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* reply) override {
        control::Empty empty;
        if (auto status = read(*request, &empty); !status.ok()) {
            return finished(context, status);
        }
        return answer(context, "getClipboard", [&] {
            std::lock_guard lock(mutex_);
            *reply = clipboard_.encoded();
            return grpc::Status::OK;
        });
    }

    grpc::ServerUnaryReactor* setClipboard(grpc::CallbackServerContext* context,
                                           const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* reply) override {
        // An upload of just its text, which is every upload but an empty one, is kept as it came;
        // any other is read as the library reads it.
        std::optional<HeldClipText> text = HeldClipText::hold(*request);
        if (!text) {
            control::ClipData clip;
            if (auto status = read(*request, &clip); !status.ok()) {
                return finished(context, status);
            }
            text = HeldClipText::of(clip.text());
        }
        return answer(context, "setClipboard", [&] {
            const std::size_t size = text->size();
            {
                std::lock_guard lock(mutex_);
                std::swap(clipboard_, *text);
            }
            emit("clipboard " + std::to_string(size));
            grpc::Slice empty;
            *reply = grpc::ByteBuffer(&empty, 1);
            return grpc::Status::OK;
        });
    }

    grpc::Status getGps(grpc::ServerContext* context, const control::Empty*,
                        control::GpsState* reply) override {
        if (auto refused = admit(context, "getGps")) {
            return *refused;
        }
        std::lock_guard lock(mutex_);
        *reply = gps_;
        return grpc::Status::OK;
    }

    grpc::Status setGps(grpc::ServerContext* context, const control::GpsState* request,
                        control::Empty*) override {
        if (auto refused = admit(context, "setGps")) {
            return *refused;
        }
        std::lock_guard lock(mutex_);
        gps_ = *request;
        return grpc::Status::OK;
    }

private:
    // The testbed screen, one frame per interval (30 a second without one) into the shared memory
    // or the reply.
    grpc::Status streamScreen(grpc::ServerContext* context, grpc::ServerWriter<control::Image>* writer,
                              int width, int height, const std::string& handle) {
        const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        std::unique_ptr<SharedRegion> region;
        if (!handle.empty()) {
            region = std::make_unique<SharedRegion>(handle, size);
            if (!region->memory()) {
                return {grpc::StatusCode::FAILED_PRECONDITION, "no shared memory"};
            }
        }
        const auto interval =
            options_.frameInterval.count() > 0 ? options_.frameInterval : std::chrono::microseconds(33'333);
        auto next = std::chrono::steady_clock::now();
        ScreenPictures pictures(*screen_);
        static const std::string none;
        const std::string* sent = &none;
        for (std::uint32_t sequence = 1; !context->IsCancelled();) {
            if (sent->empty() || !options_.streamFrozen || !options_.streamFrozen()) {
                sent = &pictures.at(width, height);
            }
            const std::string& pixels = *sent;
            if (!pixels.empty()) {
                control::Image image;
                describe(&image, width, height, sequence);
                if (region) {
                    std::memcpy(region->memory(), pixels.data(), size);
                } else {
                    image.set_image(pixels);
                }
                emit("frame " + std::to_string(sequence++));
                if (!writer->Write(image)) {
                    return grpc::Status::CANCELLED;
                }
            }
            next += interval;
            std::this_thread::sleep_until(next);
        }
        emit("cancelled streamScreenshot");
        return grpc::Status::CANCELLED;
    }

    grpc::Status streamEvery(grpc::ServerContext* context, grpc::ServerWriter<control::Image>* writer,
                             int width, int height, const std::string& handle) {
        std::string picture = paint(width, height, 0);
        SharedRegion region(handle, picture.size());
        if (!region.memory()) {
            return {grpc::StatusCode::FAILED_PRECONDITION, "no shared memory"};
        }
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t sequence = 1; !context->IsCancelled(); ++sequence) {
            std::memcpy(region.memory(), picture.data(), picture.size());
            region.memory()[0] = static_cast<std::uint8_t>(sequence);
            region.memory()[1] = static_cast<std::uint8_t>(sequence >> 8);
            emit("frame " + std::to_string(sequence));
            control::Image image;
            describe(&image, width, height, sequence);
            if (!writer->Write(image)) {
                return grpc::Status::CANCELLED;
            }
            next += options_.frameInterval;
            std::this_thread::sleep_until(next);
        }
        emit("cancelled streamScreenshot");
        return grpc::Status::CANCELLED;
    }

    // The token check, then the stall that a test asked for.
    std::optional<grpc::Status> admit(grpc::ServerContext* context, const std::string& method) {
        if (auto refused = refusal(context, method)) {
            return refused;
        }
        if (stalls(method)) {
            waitForCancel(context, method);
            return grpc::Status::CANCELLED;
        }
        return std::nullopt;
    }

    // The same for a call that takes the library's buffers: a reply produced at once, or none until
    // the client cancels a stalled call.
    template <typename Produce>
    grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* context, const std::string& method,
                                     Produce&& produce) {
        if (auto refused = refusal(context, method)) {
            return finished(context, *refused);
        }
        if (stalls(method)) {
            return new Stalled([this, method] { emit("cancelled " + method); },
                               [this, method] { emit("gave up " + method); });
        }
        return finished(context, produce());
    }

    static grpc::ServerUnaryReactor* finished(grpc::CallbackServerContext* context,
                                              const grpc::Status& status) {
        auto* reactor = context->DefaultReactor();
        reactor->Finish(status);
        return reactor;
    }

    // A missing or wrong token, or the refusal that a test asked for.
    std::optional<grpc::Status> refusal(grpc::ServerContextBase* context, const std::string& method) {
        if (options_.token) {
            auto found = context->client_metadata().find("authorization");
            std::string expected = "Bearer " + *options_.token;
            if (found == context->client_metadata().end() ||
                std::string(found->second.data(), found->second.size()) != expected) {
                emit("refused " + method);
                return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "bad token");
            }
        }
        if (method == options_.refuse) {
            emit("refusing " + method);
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "refused by the test");
        }
        return std::nullopt;
    }

    bool stalls(const std::string& method) {
        if (method != options_.stall) {
            return false;
        }
        emit("stalling " + method);
        return true;
    }

    void waitForCancel(grpc::ServerContext* context, const std::string& method) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!context->IsCancelled() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        emit((context->IsCancelled() ? "cancelled " : "gave up ") + method);
    }

    void describe(control::Image* image, int width, int height, std::uint32_t sequence) {
        auto* format = image->mutable_format();
        format->set_format(1);
        format->set_width(static_cast<std::uint32_t>(width));
        format->set_height(static_cast<std::uint32_t>(height));
        format->mutable_rotation()->set_rotation(0);
        image->set_seq(sequence);
    }

    // The painted picture's whole reply, encoded once for each size asked for; replies still on the
    // wire keep their own hold on an earlier size's.
    std::shared_ptr<const std::string> encodedPicture(int width, int height) {
        std::lock_guard lock(mutex_);
        if (encodedWidth_ != width || encodedHeight_ != height || !encoded_) {
            control::Image image;
            describe(&image, width, height, 0);
            image.set_image(paint(width, height, 0));
            encoded_ = std::make_shared<const std::string>(image.SerializeAsString());
            encodedWidth_ = width;
            encodedHeight_ = height;
        }
        return encoded_;
    }

    void emit(const std::string& line) {
        if (options_.onEvent) {
            options_.onEvent(line);
        }
    }

    FakeEmulatorOptions options_;
    std::unique_ptr<GuestScreen> screen_;
    std::mutex mutex_;
    HeldClipText clipboard_;
    control::GpsState gps_;
    std::shared_ptr<const std::string> encoded_;
    int encodedWidth_ = 0;
    int encodedHeight_ = 0;
};

// Each upload of megabytes arrives in fresh slices, and the one it replaces is freed. By default the
// allocator hands such freed memory back to the system at once, so the next upload's reads fault
// every page in again and have it zeroed: about a sixth of the server's time on a large upload. The
// process keeps what it freed instead (up to a bound far above the few uploads held at once).
void keepReceivingMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    });
}

} // namespace

struct FakeEmulatorServer::State {
    std::unique_ptr<Service> service;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    std::once_flag stopped;
};

FakeEmulatorServer::FakeEmulatorServer(FakeEmulatorOptions options) : state_(std::make_unique<State>()) {
    keepReceivingMemory();
    std::string address = "127.0.0.1:" + std::to_string(options.port);
    state_->service = std::make_unique<Service>(std::move(options));
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &state_->port);
    builder.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    builder.SetMaxSendMessageSize(64 * 1024 * 1024);
    // The library reads 8 KiB at a time unless told otherwise: a megabyte upload would take hundreds
    // of reads. It is asked to read in up to 4 MiB at once, into 64 KiB slices.
    builder.AddChannelArgument(GRPC_ARG_TCP_READ_CHUNK_SIZE, 1 << 20);
    builder.AddChannelArgument(GRPC_ARG_TCP_MIN_READ_CHUNK_SIZE, 64 * 1024);
    builder.AddChannelArgument(GRPC_ARG_TCP_MAX_READ_CHUNK_SIZE, 4 << 20);
    builder.RegisterService(state_->service.get());
    state_->server = builder.BuildAndStart();
}

FakeEmulatorServer::~FakeEmulatorServer() {
    shutdown();
}

int FakeEmulatorServer::port() const {
    return state_->port;
}

void FakeEmulatorServer::shutdown() {
    std::call_once(state_->stopped, [&] {
        if (state_->server) {
            state_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
        }
    });
}

} // namespace obrisk::testbed
