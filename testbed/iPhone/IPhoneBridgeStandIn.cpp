/*
 * Plays the bridge to a simulated iPhone: input arrives on standard input and goes to a Phone,
 * whose pictures leave on standard output as framed video, with messages on standard error.
 * runIPhoneBridgeStream finds the phone's record, connects and proves the Wi-Fi route if there is
 * one, takes the stream lock and hands over to Stream::run. That loop works in turns: device tool
 * requests, phone timers, a picture if one is due, a staged reconnect, the quality line, then a
 * wait for input. A generation number ties input to the stream it was aimed at. Knobs from the
 * environment stage the delays, drops, reconnects and hangs.
 */
#include "IPhoneBridgeStandIn.h"

#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"
#include "Platform/Media/VideoEncoder.h"
#include "TestbedIPhoneApps.h"
#include "TestbedIPhoneHost.h"
#include "TestbedIPhoneWifi.h"
#include "phone/Phone.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace W = IPhoneBridgeWire;
using Clock = std::chrono::steady_clock;

namespace {

// Nothing for a variable that is unset, empty, negative, above a million or followed by other
// characters: "300" gives 300, while "5s" gives nothing because parsing stops at the "s". A number
// too big for long comes back clamped and so fails the range check too.
std::optional<int> number(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 1'000'000) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// "Ns" as a count of seconds: digits and an "s", up to a day.
std::optional<int> secondsIn(std::string_view text) {
    // Six characters leave at most five digits, so the sum below stays under 100,000 and cannot
    // overflow. "86400s" just fits and is the largest value accepted.
    if (text.size() < 2 || text.size() > 6 || text.back() != 's') {
        return std::nullopt;
    }
    int seconds = 0;
    for (char digit : text.substr(0, text.size() - 1)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + (digit - '0');
    }
    return seconds <= 86'400 ? std::optional<int>(seconds) : std::nullopt;
}

// The picture is padded to whole 16-pixel blocks, as a hardware encoder pads it; the padding stays
// dark, so the app finds the screen inside it.
constexpr int padTo = 16;
// Rounds up to the next multiple of 16: 1179 becomes 1194 / 16 = 74 whole blocks, so 1184, and
// 1184 stays 1184.
int padded(int size) {
    return (size + padTo - 1) / padTo * padTo;
}

// Standard output: whole frames or nothing; a reader that went away ends the run.
class Output {
public:
    // A pipe may take part of the bytes, so the rest is written in further turns. A false result
    // means the output is gone, and run() then ends. The write reports that as an error because
    // runIPhoneBridgeStream ignores SIGPIPE, which would otherwise kill the process.
    bool write(const W::Bytes& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(wrote);
            sent_ += static_cast<std::uint64_t>(wrote);
        }
        return true;
    }
    // Reading the count also clears it, so each quality line reports the bytes written since the
    // line before.
    std::uint64_t takeSent() { return std::exchange(sent_, 0); }

private:
    std::uint64_t sent_ = 0;
};

// One run of the stream, over one or more generations. It keeps references to the options and the
// record, so both must outlive it.
class Stream {
public:
    // `link`: the connection to the phone over Wi-Fi, whose end ends the stream; -1 over the cable.
    Stream(const IPhoneBridgeOptions& options, const TestbedIPhoneRecord& record, int link)
        : options_(options), record_(record), linkSocket_(link), phone_({.host = &host_,
                                                                         .springBoardPID = 1,
                                                                         .width = record.width / 3.0,
                                                                         .height = record.height / 3.0,
                                                                         .scale = 3,
                                                                         .now = [this] { return phoneNow(); },
                                                                         .deviceName = record.name}),
          width_(padded(record.width)), height_(padded(record.height)),
          pixels_(static_cast<std::size_t>(width_) * height_ * 4, 0) {
        // Sets the fourth byte of each pixel to opaque. render() is given the unpadded size, so
        // the padding keeps these starting values: black and opaque.
        for (std::size_t at = 3; at < pixels_.size(); at += 4) {
            pixels_[at] = 0xFF;
        }
        if (!options.knobs.statusTime.empty()) {
            phone_.setStatusBar({.time = options.knobs.statusTime});
        }
    }

    // Returns the process's exit status: 0 when the output is gone or the app hung up during a
    // reconnect, 4 when the Wi-Fi link was lost, otherwise the status the knobs ask for. `early`
    // holds input that was read together with the route header.
    int run(W::Bytes early) {
        // A run with a route header is on the network whatever the option says; without one, any
        // link other than "network" counts as "usb".
        const std::string link = options_.directStdin || options_.link == "network" ? "network" : "usb";
        link_ = link;
        if (!output_.write(W::linkEvent(generation_, link_))) {
            return 0;
        }
        if (options_.knobs.firstFrameMillis > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.knobs.firstFrameMillis));
        }
        startEncoder();
        // The phone shows what the device tool installed.
        phone_.setInstalledApps(TestbedIPhoneApps::phoneApps(options_.home));
        // Early input waits until the encoder and the app list are in place, so a touch in it
        // meets a phone that is set up.
        if (!input(early)) {
            return finish();
        }
        auto nextQuality = Clock::now() + std::chrono::seconds(1);
        while (true) {
            const auto now = Clock::now();
            applyRequests();
            // The deadline is in the phone's own time, so it is compared with phoneNow() and not
            // with the wall's `now`.
            if (auto deadline = phone_.nextDeadline(); deadline && *deadline <= phoneNow()) {
                phone_.advance();
            }
            // A still phone draws nothing unless needPicture_ forces a picture, as it does after
            // each encoder start. The interval keeps pictures at least 16 ms apart.
            if ((phone_.needsRender() || needPicture_) && now - lastPicture_ >= frameInterval) {
                if (!picture()) {
                    return 0;
                }
                // Checked just after a picture, so 0 acts as 1 does: the first picture still goes
                // out. The drop returns directly and not through finish(), so the hang knob has no
                // effect on it.
                if (options_.knobs.dropAfter && pictures_ >= *options_.knobs.dropAfter) {
                    std::cerr << "iphone stream dropped after " << pictures_ << " pictures" << std::endl;
                    return options_.knobs.exitStatus;
                }
                // pictures_ is not reset by a reconnect, so without reconnected_ this condition
                // would hold again after each later picture.
                if (options_.knobs.reconnectAfter && !reconnected_ &&
                    pictures_ >= *options_.knobs.reconnectAfter) {
                    if (!reconnect()) {
                        return 0;
                    }
                }
            }
            // The time is read afresh because drawing may have taken long since `now`. If the
            // picture count has just caused a reconnect, reconnected_ makes both of these
            // conditions false.
            if (const auto due = reconnectDue(); (due && Clock::now() >= *due) || awayAsked()) {
                if (!reconnect()) {
                    return 0;
                }
            }
            // The wait below does not look at this time, so on a quiet phone a line can come up to
            // about 250 ms late. The next one is counted from this turn, which keeps lines at
            // least a second apart.
            if (now >= nextQuality) {
                std::cerr << "iphone quality bytes_per_sec=" << output_.takeSent()
                          << " sequence_gaps=0 lost_packets_estimate=0 depacketizer_resets=0" << std::endl;
                nextQuality = now + std::chrono::seconds(1);
            }
            // False stands for ended input, unreadable input or a lost link; linkLost_ tells the
            // last one apart, as it has its own message and status.
            if (!waitForInput()) {
                if (linkLost_) {
                    std::cerr << "iphone bridge: the Wi-Fi link to the iPhone was lost" << std::endl;
                    return 4;
                }
                return finish();
            }
        }
    }

private:
    static constexpr auto frameInterval = std::chrono::milliseconds(16);

    // What the device tool asked of the phone since the last turn: launches, ends, a changed app list.
    void applyRequests() {
        // Requests are applied in the order they are returned. substr(7) and substr(10) cut off
        // "launch " and "terminate " with their spaces, leaving the bundle; other lines are
        // ignored.
        for (const std::string& line : TestbedIPhoneApps::takeRequests(options_.home)) {
            if (line.starts_with("launch ")) {
                const std::string bundle = line.substr(7);
                phone_.appStarted(bundle, TestbedIPhoneApps::running(options_.home)[bundle], true);
            } else if (line.starts_with("terminate ")) {
                phone_.appEnded(line.substr(10));
            } else if (line == "installed") {
                phone_.setInstalledApps(TestbedIPhoneApps::phoneApps(options_.home));
            }
        }
    }

    // Begins a video stream that can be decoded without the one before it: parameter sets come
    // first again, timestamps restart from zero and a picture is forced even if the phone stands
    // still. The old encoder goes before the chunks are cleared, so nothing it hands over while
    // ending can slip into the new stream.
    void startEncoder() {
        encoder_.reset();
        chunks_.clear();
        firstChunk_ = true;
        encoderStart_ = Clock::now();
        encoder_ = std::make_unique<VideoEncoder>(
            VideoEncoder::Settings{.width = width_, .height = height_, .frameRate = 60, .quality = 0.7},
            [this](EncodedSample sample) {
                W::Bytes chunk;
                // The parameter sets go in front of the first chunk after an encoder start; later
                // chunks carry just their own units.
                if (firstChunk_ && sample.format) {
                    chunk = sample.format->parameterSets;
                }
                firstChunk_ = false;
                const W::Bytes units = nal::annexB(sample.data);
                chunk.insert(chunk.end(), units.begin(), units.end());
                // Chunks are collected here and sent by picture(), which reads them without a lock
                // right after encode(). It therefore relies on this callback having run by then.
                chunks_.push_back(std::move(chunk));
            });
        needPicture_ = true;
    }

    // The phone's own time leaves out the time spent drawing and encoding its pictures: a real
    // phone handles touches while its pictures are encoded, so a tap stays a tap however slow the
    // encoder is here.
    Clock::time_point phoneNow() const { return Clock::now() - busy_; }

    // Draws, encodes and sends one picture; false means that the output is gone.
    bool picture() {
        const auto began = Clock::now();
        // The size is the screen's but the row length is the padded one: a screen 1179 wide has
        // rows of 1184 * 4 = 4736 bytes. Passing the screen's own row length would skew the
        // picture.
        phone_.render(pixels_.data(), static_cast<std::size_t>(record_.width),
                      static_cast<std::size_t>(record_.height), static_cast<std::size_t>(width_) * 4);
        needPicture_ = false;
        lastPicture_ = Clock::now();
        auto at = std::chrono::duration_cast<std::chrono::microseconds>(lastPicture_ - encoderStart_);
        encoder_->encode(pixels_.data(), static_cast<std::size_t>(width_) * 4, at);
        // Taken after encoding and before the writes, so the phone's clock leaves out drawing and
        // encoding but still counts time spent on a slow reader.
        busy_ += Clock::now() - began;
        for (const auto& chunk : chunks_) {
            W::Bytes frame;
            W::appendFrame(frame, static_cast<std::uint8_t>(W::FrameKind::video), chunk);
            if (!output_.write(frame)) {
                return false;
            }
        }
        chunks_.clear();
        // Only the first picture of the whole run sets the start for reconnectDue(); later
        // generations do not move it.
        if (pictures_++ == 0) {
            firstPicture_ = lastPicture_;
        }
        return true;
    }

    // When the timed reconnect is due: its seconds after the first picture, once.
    std::optional<Clock::time_point> reconnectDue() const {
        // Before the first picture there is no time to count from, and firstPicture_ would still
        // be the clock's zero, making the reconnect due at once.
        if (!options_.knobs.reconnectAfterSeconds || reconnected_ || pictures_ == 0) {
            return std::nullopt;
        }
        return firstPicture_ + std::chrono::seconds(*options_.knobs.reconnectAfterSeconds);
    }

    // Whether the test's file asks the stream to go away (once).
    bool awayAsked() const {
        std::error_code ignored;
        return !options_.knobs.awayWhile.empty() && !reconnected_ &&
               std::filesystem::exists(options_.knobs.awayWhile, ignored);
    }

    // While the test's file stands, or for the pause; false once the app has closed standard input.
    bool stayAway() {
        // The file replaces the pause: with a path set, a reconnect brought on by count or time
        // while no such file exists comes back without waiting.
        if (options_.knobs.awayWhile.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.knobs.reconnectPauseMillis));
            return true;
        }
        std::error_code ignored;
        while (std::filesystem::exists(options_.knobs.awayWhile, ignored)) {
            // No events asked: the poll wakes early only when the app hangs up.
            pollfd in{STDIN_FILENO, 0, 0};
            // The 20 ms time-out is also how often the file is looked for. Input sent meanwhile is
            // left unread in the pipe until the stream is back.
            if (::poll(&in, 1, 20) > 0 && (in.revents & (POLLHUP | POLLERR)) != 0) {
                return false;
            }
        }
        return true;
    }

    // Raises the generation twice: from 1, the reconnecting event carries 2 and the new link event
    // 3. Input still marked 1 or 2 is then dropped by input(). reconnected_ is set first, so a run
    // does this once at most.
    bool reconnect() {
        reconnected_ = true;
        if (!output_.write(W::reconnectingEvent(++generation_)) || !stayAway()) {
            return false;
        }
        if (!output_.write(W::linkEvent(++generation_, link_))) {
            return false;
        }
        startEncoder();
        return true;
    }

    // Waits for input until the next picture or timed behaviour is due; false once input has ended.
    bool waitForInput() {
        // The longest wait. Requests from the device tool and the test's file do not wake the
        // poll, so this bounds how late they are noticed to about a quarter of a second.
        auto wait = std::chrono::milliseconds(250);
        const auto now = Clock::now();
        if (phone_.needsRender() || needPicture_) {
            // An overdue time becomes 0, since a negative time-out would make poll wait without
            // end. The cast drops fractions, so with 0.6 ms left the loop turns without sleeping
            // until the picture is due.
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(Clock::duration::zero(), lastPicture_ + frameInterval - now));
        }
        if (auto deadline = phone_.nextDeadline()) {
            // Both sides are phone time; their difference serves as real time because the phone's
            // clock runs at normal speed while the loop waits.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(Clock::duration::zero(), *deadline - phoneNow())));
        }
        if (auto due = reconnectDue()) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(Clock::duration::zero(), *due - now)));
        }
        pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {linkSocket_, POLLIN, 0}};
        const int ready = ::poll(entries, linkSocket_ >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        // A time-out and an interrupted poll are treated alike: the loop takes another turn.
        if (ready <= 0) {
            return true;
        }
        // The link is looked at before standard input, so if both end together the run reports the
        // lost link.
        if (linkSocket_ >= 0 && entries[1].revents != 0) {
            // The phone sends nothing more over its link: anything readable is its end.
            char ignored[256];
            const ssize_t got = ::recv(linkSocket_, ignored, sizeof ignored, MSG_DONTWAIT);
            // Bytes that do arrive are thrown away. An end of stream or a real error counts as
            // loss; an interruption or an empty socket does not.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                linkLost_ = true;
                return false;
            }
        }
        if (entries[0].revents == 0) {
            return true;
        }
        std::uint8_t buffer[16384];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) {
            return errno == EINTR || errno == EAGAIN;
        }
        if (got == 0) {
            return false;
        }
        return input({buffer, buffer + got});
    }

    // Hands on what the reader made of these bytes. Items it returned before a failure are still
    // delivered, then false ends the run through finish().
    bool input(const W::Bytes& bytes) {
        for (const auto& item : reader_.feed(bytes)) {
            if (const auto* scoped = std::get_if<W::ScopedInput>(&item)) {
                // Input aimed at an older stream was meant for a picture that is gone.
                if (scoped->generation == generation_) {
                    deliver(scoped->message);
                }
            } else if (std::holds_alternative<W::ShutdownInput>(item)) {
                shutdown_ = true;
            }
        }
        if (reader_.failed()) {
            std::cerr << reader_.error() << std::endl;
            return false;
        }
        return true;
    }

    // A message is tried as a touch, then as a key; one that is neither has no effect. The phone
    // has one finger, so touches of other pointers are dropped.
    void deliver(const W::Bytes& message) {
        if (auto touch = W::parseTouch(message)) {
            if (touch->pointer != 0) {
                return;
            }
            // Coordinates span 0 to 65535 over the panel whatever its size, so 65535 becomes 1.0,
            // the far edge.
            const PhonePoint point = phone_.fromPanel(touch->x / 65535.0, touch->y / 65535.0);
            switch (touch->action) {
            case AgentWire::TouchAction::down:
                // Decided when the finger lands and kept for its moves and its end, so a swipe
                // that starts at the bottom remains an edge swipe as it travels up. The limit is
                // 63568.95, so a touch from 63569 on counts.
                fromEdge_ = touch->y >= 65535 * 0.97;
                phone_.touch(PhoneTouchPhase::down, point, fromEdge_);
                break;
            case AgentWire::TouchAction::move:
                phone_.touch(PhoneTouchPhase::move, point, fromEdge_);
                break;
            case AgentWire::TouchAction::up:
                phone_.touch(PhoneTouchPhase::up, point, fromEdge_);
                break;
            case AgentWire::TouchAction::cancel:
                phone_.touch(PhoneTouchPhase::cancel, point, fromEdge_);
                break;
            }
        } else if (auto key = W::parseKey(message)) {
            // With this meta value the code is passed on as a key; with others it is looked up
            // among the buttons below, and an unknown code does nothing.
            if (key->meta == 1) {
                phone_.key(key->code, true);
                phone_.key(key->code, false);
                return;
            }
            std::optional<PhoneButton> button;
            switch (key->code) {
            case W::homeCode:
                button = PhoneButton::home;
                break;
            case W::lockCode:
            case W::sideButtonCode:
                button = PhoneButton::lock;
                break;
            case W::volumeUpCode:
                button = PhoneButton::volumeUp;
                break;
            case W::volumeDownCode:
                button = PhoneButton::volumeDown;
                break;
            default:
                break;
            }
            if (button) {
                // Press and release follow at once, so a button cannot be held down through this
                // path.
                phone_.button(*button, true);
                phone_.button(*button, false);
            }
        }
    }

    // The ordinary end of a run. With the hang knob it never returns, so the process has to be
    // killed, and it keeps the stream lock until then. The loop is there because pause() returns
    // after a handled signal.
    int finish() {
        if (options_.knobs.hang) {
            std::cerr << "iphone bridge is not answering" << std::endl;
            while (true) {
                ::pause();
            }
        }
        return options_.knobs.exitStatus;
    }

    const IPhoneBridgeOptions& options_;
    const TestbedIPhoneRecord& record_;
    int linkSocket_ = -1;
    bool linkLost_ = false;
    // Declared before phone_, which is given its address: members are built in this order and
    // destroyed in reverse, so the host outlives the phone.
    TestbedIPhoneHost host_;
    Clock::duration busy_{}; // before the phone, whose clock reads it
    Phone phone_;
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::vector<W::Bytes> chunks_;
    bool firstChunk_ = true;
    Clock::time_point encoderStart_;
    Clock::time_point lastPicture_{};
    Clock::time_point firstPicture_{};
    bool needPicture_ = true;
    int pictures_ = 0;
    bool reconnected_ = false;
    bool shutdown_ = false;
    bool fromEdge_ = false;
    // The stream being shown; input() accepts scoped messages that carry exactly this number.
    std::uint64_t generation_ = 1;
    std::string link_;
    Output output_;
    W::InputReader reader_;
};

// The route header that opens standard input on a Wi-Fi run; what follows it is input.
std::optional<W::Bytes> readRouteHeader(W::RouteHeader& route) {
    // A read may bring the header in parts or with input behind it, so reading goes on until the
    // reader is done or has failed.
    W::RouteHeaderReader reader;
    std::uint8_t buffer[4096];
    while (reader.state() == W::RouteHeaderReader::State::incomplete) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            std::cerr << "iphone bridge: standard input ended before the route header" << std::endl;
            return std::nullopt;
        }
        // `used` counts the bytes of this read that belong to the header. If it ends 120 bytes
        // into a read of 500, the other 380 are returned as input; dropping them would lose the
        // app's first messages. An empty result is still a success.
        const std::size_t used = reader.feed({buffer, static_cast<std::size_t>(got)});
        if (reader.state() == W::RouteHeaderReader::State::done) {
            route = reader.route();
            return W::Bytes(buffer + used, buffer + got);
        }
    }
    std::cerr << "iphone bridge: " << reader.error() << std::endl;
    return std::nullopt;
}

} // namespace

IPhoneBridgeKnobs IPhoneBridgeKnobs::fromEnvironment() {
    IPhoneBridgeKnobs knobs;
    // The same variable is read in two ways, and one value never satisfies both: "5" counts
    // pictures, as secondsIn wants the "s", and "5s" counts seconds, as number() refuses it.
    knobs.reconnectAfter = number("OBRISK_TESTBED_IPHONE_RECONNECT_AFTER");
    if (const char* text = std::getenv("OBRISK_TESTBED_IPHONE_RECONNECT_AFTER")) {
        // "5s": seconds, for a phone that stands still and so draws no pictures to count.
        knobs.reconnectAfterSeconds = secondsIn(text);
    }
    knobs.reconnectPauseMillis = number("OBRISK_TESTBED_IPHONE_RECONNECT_PAUSE_MS").value_or(300);
    if (const char* path = std::getenv("OBRISK_TESTBED_IPHONE_AWAY_WHILE"); path && *path) {
        knobs.awayWhile = path;
    }
    knobs.dropAfter = number("OBRISK_TESTBED_IPHONE_DROP_AFTER");
    knobs.exitStatus = number("OBRISK_TESTBED_IPHONE_EXIT_STATUS").value_or(0);
    // Any accepted number but 0 turns the hang on; a word such as "yes" is not a number and leaves
    // it off.
    knobs.hang = number("OBRISK_TESTBED_IPHONE_HANG").value_or(0) != 0;
    knobs.firstFrameMillis = number("OBRISK_TESTBED_IPHONE_FIRST_FRAME_MS").value_or(0);
    if (const char* text = std::getenv("OBRISK_TESTBED_IPHONE_STDERR")) {
        knobs.stderrText = text;
    }
    if (const char* time = std::getenv("OBRISK_TESTBED_IPHONE_STATUS_TIME")) {
        knobs.statusTime = time;
    }
    return knobs;
}

// Returns 2 when the phone cannot be found, reached or proved, 3 when another stream has it, and
// otherwise what Stream::run returns. The checks come before the lock, so a run that fails them
// never holds the phone.
int runIPhoneBridgeStream(const IPhoneBridgeOptions& options) {
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe shows as EPIPE on the write
    if (!options.knobs.stderrText.empty()) {
        std::cerr << options.knobs.stderrText << std::endl;
    }
    auto record = TestbedIPhoneRecord::load(options.home);
    // Over the cable the phone must be plugged in; over Wi-Fi it must answer at the route.
    if (!record || record->udid != options.udid ||
        (!options.directStdin && TestbedIPhoneRecord::unplugged(options.home))) {
        std::cerr << "iphone bridge: no iPhone with UDID " << options.udid << " is connected" << std::endl;
        return 2;
    }
    // Over the cable both keep these values: there is no early input, and -1 tells Stream to leave
    // the link out of its poll.
    W::Bytes early;
    int link = -1;
    if (options.directStdin) {
        W::RouteHeader route;
        auto rest = readRouteHeader(route);
        if (!rest) {
            return 2;
        }
        std::cerr << "iphone bridge: direct route to " << route.host << " port " << route.port << std::endl;
        early = std::move(*rest);
        link = TestbedIPhoneWifi::connectTo(route.host, route.port);
        if (link < 0) {
            std::cerr << "iphone bridge: the iPhone is not reachable at " << route.host << " port "
                      << route.port << std::endl;
            return 2;
        }
        // Nothing reaches the phone before it proved the pairing and accepted ours.
        std::string refused;
        // Done before the Stream exists, so input that came with the route header cannot act on a
        // phone that refused the pairing.
        if (!TestbedIPhoneWifi::proveTo(link, route.record, refused)) {
            std::cerr << "iphone bridge: " << refused << std::endl;
            ::close(link);
            return 2;
        }
    }
    // One stream shows the phone at a time; the idle check asks for this lock.
    const int lock = ::open((options.home / "stream.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // LOCK_NB makes a second stream fail at once and not queue behind the first. The lock belongs
    // to the open file, so the system releases it even if this process is killed, and the lock
    // file itself can stay.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "iphone bridge: the iPhone is in use by another stream" << std::endl;
        return 3;
    }
    Stream stream(options, *record, link);
    const int status = stream.run(std::move(early));
    ::close(lock);
    if (link >= 0) {
        ::close(link);
    }
    return status;
}

} // namespace obrisk::testbed
