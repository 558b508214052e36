#pragma once

// One agent session: the state shared by the calling Java thread and the input, control and
// video threads, and the routines each of them runs.

#include "bridge.h"
#include "error.h"
#include "queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace obrisk::agent::android {

inline constexpr std::size_t queueAdmission = 1024;

// The failure line's label for an error.
const char* label(const Error& error);
// Prints one line on standard output, line breaks inside `text` turned into spaces, and flushes.
bool printLine(const std::string& text);

struct Session {
    Session(std::uint32_t maxSize, int replyWriter, int videoWatch, int controlShutdown);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One reply frame on the control socket, written whole under the reply-writer lock.
    Status send(std::uint8_t type, std::span<const std::uint8_t> payload);
    // Reports a problem to the app (standard error and an error reply); the session goes on.
    void error(std::uint16_t code, const Error& error);
    // Records a failure and stops; a failure after the stop is dropped.
    void fail(const Error& error);
    // Stops the session; any thread, any number of times.
    void stop();
    // The watch loop's test: has the app closed the video socket?
    bool videoDisconnected() const;

    std::mutex injection;
    std::mutex queueMutex;
    queue::InputQueue queue;
    std::condition_variable queueChanged;
    std::atomic<std::uint32_t> maxSize;
    std::atomic<std::uint32_t> bitrate{0};
    std::atomic<bool> stopping{false};
    // Set as soon as a stop begins, before it waits for a running injection: the input thread must
    // not start another one meanwhile, or a stop could wait out the whole queue.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> bitrateChanged{false};
    std::atomic<bool> keyframeRequested{false};
    std::atomic<bool> failed{false};

private:
    std::mutex replyMutex_;
    const int replyWriter_;
    const int videoWatch_;
    const int controlShutdown_;
};

// The whole session: sockets, ready line, the three workers and the watch loop. Returns 0 or 1,
// or the error that ended it before the workers ran.
Result<int> run(std::shared_ptr<const bridge::Bridge> bridge, JNIEnv* env, const std::string& sid,
                std::uint32_t maxSize, std::int32_t fps);

// The workers (each closes the socket it is given).
Status control(Session& session, int controlSocket);
Status input(Session& session, const bridge::Bridge& bridge, JNIEnv* env);
Status video(Session& session, const bridge::Bridge& bridge, JNIEnv* env, int videoSocket, std::int32_t fps);

// CLOCK_MONOTONIC in nanoseconds: the agent time of replies and packet headers.
std::uint64_t agentTime();

} // namespace obrisk::agent::android
