#pragma once

// The device daemon's reading side: a thread of its own takes each connection's bytes as they reach
// the device and stamps them with when they came. The daemon's loop may be drawing a frame or
// answering a slow call while a finger is down; it still times the touch by when its messages
// arrived, never by when it got round to them, so a tap stays a tap on a loaded machine.
//
// The loop owns the connections (it accepts, writes and closes them); the inbox only reads. Make it
// after blocking the signals the loop takes through its signal descriptor: the thread inherits the mask.
//
//   DaemonInbox inbox;                        // the reading thread starts
//   inbox.add(fd);                            // an accepted, non-blocking connection
//   poll({inbox.readyFD(), POLLIN, 0}, ...);  // readable while something waits to be taken
//   DaemonInbox::Taken taken = inbox.take();  // what came, per connection, in order
//   inbox.remove(fd); ::close(fd);            // close only after remove

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace obrisk::testbed {

class DaemonInbox {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes of one connection read together, and when they were read.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        Clock::time_point arrived;
    };
    struct Arrivals {
        std::vector<Piece> pieces;
        // The peer closed (or the connection failed): nothing more will come.
        bool ended = false;
    };
    struct Taken {
        // Only connections with new pieces or an end.
        std::map<int, Arrivals> connections;
        // When this was taken: every piece taken later arrived after it, so the daemon's timed
        // behaviour may run up to here without missing input that came before.
        Clock::time_point at;
    };

    DaemonInbox();
    // Stops and joins the reading thread; the connections stay open.
    ~DaemonInbox();
    DaemonInbox(const DaemonInbox&) = delete;
    DaemonInbox& operator=(const DaemonInbox&) = delete;

    // Readable while pieces or ends wait to be taken.
    int readyFD() const noexcept { return ready_; }
    void add(int fd);
    // Once this returns the thread no longer reads the descriptor, so the caller may close it.
    void remove(int fd);
    Taken take();

private:
    void read();
    void wake();

    int ready_ = -1;
    int wake_ = -1;
    std::mutex mutex_;
    bool stopping_ = false;
    std::map<int, Arrivals> reading_;
    std::thread thread_;
};

} // namespace obrisk::testbed
