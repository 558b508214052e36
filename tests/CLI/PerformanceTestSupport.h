#pragma once

// What the capture and watch tests share:
//   SteppingClock   virtual time that moves only when something sleeps or a test says so
//   SocketScriptApp a scripted app on a real control socket that can drop a connection and be
//                   reached again by the same process, as a restarted link would be

#include "CLITestSupport.h"
#include "DeviceControl/Socket/ControlSocket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>

namespace obrisk::testing {

// Sleeping moves time forward at once by the sleep's length; tests add the time a peer takes.
class SteppingClock final : public Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    WallTime wallNow() const override {
        std::lock_guard lock(mutex_);
        return VirtualClock::defaultWallStart +
               std::chrono::duration_cast<WallTime::duration>(now_ - startedAt_);
    }
    void sleepAsync(Duration duration, std::stop_token stop, SleepDone done) override {
        if (stop.stop_requested()) {
            done(false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
            now_ += duration;
        }
        done(true);
    }
    void advance(Duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // Sleeps so far, in order.
    std::vector<Duration> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    static constexpr TimePoint startedAt_{std::chrono::hours(1)};
    TimePoint now_ = startedAt_;
    std::vector<Duration> sleeps_;
};

class SocketScriptApp {
public:
    // Answers one request; nothing closes the connection (the app listens on for the next one).
    using Script =
        std::function<std::optional<ControlFrame>(const std::string& method, const JSONValue& params)>;

    explicit SocketScriptApp(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = socketPath();
        std::copy(path.begin(), path.end(), address.sun_path);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketScriptApp() {
        stopListening();
        thread_.join();
    }

    std::string socketPath() const { return folder / "devices.sock"; }

    // A client's connected descriptor; whoever takes it closes it.
    int connect() const { return ControlSocket::connect(socketPath()); }

    // No new connections from now on, and the socket file goes; the open connection closes too.
    void stopListening() {
        if (stopped_.exchange(true)) {
            return;
        }
        ::shutdown(listener_, SHUT_RDWR);
        if (int current = current_.load(); current >= 0) {
            ::shutdown(current, SHUT_RDWR);
        }
        ::unlink(socketPath().c_str());
    }

    // Every request so far as "method params", and how many connections were accepted.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_.load(); }

    TempFolder folder;

private:
    void serve() {
        for (;;) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                break;
            }
            ++connections_;
            current_ = connection;
            if (stopped_) {
                ::shutdown(connection, SHUT_RDWR);
            }
            for (;;) {
                auto read = ControlFrame::read(connection, ControlFrame::Limits::response);
                auto* frame = std::get_if<ControlFrame>(&read);
                if (!frame) {
                    break;
                }
                JSONValue request = JSONValue::parse(frame->json);
                std::string method = *request["method"]->asString();
                JSONValue params = request["params"] ? *request["params"] : JSONValue();
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(method + " " + params.encoded());
                }
                auto reply = script_(method, params);
                if (!reply || !reply->write(connection)) {
                    break;
                }
            }
            current_ = -1;
            ::close(connection);
        }
        ::close(listener_);
    }

    Script script_;
    int listener_ = -1;
    std::atomic<int> current_{-1};
    std::atomic<bool> stopped_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

inline ControlFrame resultFrame(JSONValue result) {
    return ScriptedPeer::result(std::move(result));
}
inline ControlFrame errorFrame(const ControlError& error) {
    return ScriptedPeer::error(error);
}

// The requests whose method is `method`, params only.
inline std::vector<std::string> paramsOf(const std::vector<std::string>& requests,
                                         const std::string& method) {
    std::vector<std::string> found;
    for (const std::string& request : requests) {
        if (request.starts_with(method + " ")) {
            found.push_back(request.substr(method.size() + 1));
        }
    }
    return found;
}

} // namespace obrisk::testing
