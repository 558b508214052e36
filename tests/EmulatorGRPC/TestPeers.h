#pragma once

#include "BoundedWait.h"
#include "EmulatorGRPC/HTTP2Frames.h"
#include "EmulatorGRPC/WireBytes.h"
#include "SpawnedChild.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace obrisk::test {

using testing::settled;

// A raw TCP peer on 127.0.0.1 that plays the server's side byte by byte.
class RawPeer {
public:
    RawPeer();
    ~RawPeer();

    int port() const { return port_; }
    void accept();
    WireBytes read(std::size_t count);
    HTTP2Frame readFrame();
    // Reads the client preface, SETTINGS and WINDOW_UPDATE that open every connection.
    WireBytes readOpening();
    void send(const WireBytes& bytes);
    void sendFrame(HTTP2::Kind kind, std::uint8_t flags, std::uint32_t stream, const WireBytes& payload = {});
    // Whether bytes wait to be read right now.
    bool hasPendingBytes();
    void closeConnection();

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// The grpc++ stand-in emulator as a child process; its event lines are collected.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> arguments = {});
    ~ServerProcess();

    int port() const { return port_; }
    // Waits (a few seconds at most) until a line equal to text has arrived.
    bool waitForLine(const std::string& text);
    std::vector<std::string> lines();
    void command(const std::string& line);

private:
    void stop();

    testing::SpawnedChild child_;
    int port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace obrisk::test
