#pragma once

// Runs the agent as the phone would (a Java VM calling the library's entry, here through
// obrisk-agent-host) and talks to it over its two abstract sockets like the app does.

#include "AgentWire/AgentWire.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace obrisk::testing {

using namespace std::chrono_literals;
using Bytes = AgentWire::Bytes;

// A session id no other test process uses at the same time (abstract names are machine-wide).
std::string uniqueSid(const std::string& tag);

// A raw control frame: type, u16 length, body.
Bytes frame(std::uint8_t type, const Bytes& body);

class AgentProcess {
public:
    // Each session is "sid:maxSize:fps[:width,height,rotation]", run one after another in one VM.
    // `properties` are extra "-Dname=value" VM options (obrisk.screen.fps: the screen's frame rate);
    // `environment` are extra "NAME=value" entries of the agent's environment
    // (OBRISK_AGENT_ENCODER_FAULTS: faults of the stand-in encoder, see device/media_codec.h).
    explicit AgentProcess(const std::vector<std::string>& sessions,
                          const std::vector<std::string>& properties = {},
                          const std::vector<std::string>& environment = {});
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // The next line of standard output without its line feed, or none at the time-out.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 20s);
    // Lines up to and including the session's "obrisk-test exit N" / exception line.
    std::vector<std::string> linesToSessionEnd(std::chrono::milliseconds timeout = 20s);
    int wait();
    // The test bridge's record of captures, injections and closes.
    std::vector<std::string> log() const;
    // Waits until the log holds at least `count` lines.
    bool waitForLog(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    // Waits until a line at or past index `from` of the log reads `text`.
    bool waitForLogLine(const std::string& text, std::size_t from = 0,
                        std::chrono::milliseconds timeout = 10s) const;
    const std::string& folder() const { return folder_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::string folder_;
};

struct Reply {
    std::uint8_t type = 0;
    Bytes body;
};

struct Packet {
    AgentWire::PacketHeader header;
    Bytes payload;
};

class AgentLink {
public:
    // Connects video first, then control.
    explicit AgentLink(const std::string& sid);
    ~AgentLink();
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    void send(const Bytes& bytes);
    std::optional<Reply> reply(std::chrono::milliseconds timeout = 10s);
    // The next reply of `type`, skipping the others, or none at the time-out.
    std::optional<Reply> replyOf(std::uint8_t type, std::chrono::milliseconds timeout = 10s);
    std::optional<AgentWire::Hello> hello(std::chrono::milliseconds timeout = 10s);
    std::optional<Packet> packet(std::chrono::milliseconds timeout = 10s);
    void closeVideo();
    void closeControl();
    int control() const { return control_; }

private:
    int video_ = -1;
    int control_ = -1;
};

// Connects to the abstract name; -1 when nobody listens.
int connectAbstract(const std::string& name);
// Reads exactly `size` bytes within the time-out.
bool readExact(int fd, std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);

} // namespace obrisk::testing
