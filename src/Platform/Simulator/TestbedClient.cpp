#include "Platform/Simulator/TestbedClient.h"

#include "Platform/Simulator/TestbedWire.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {

struct TestbedClient::State {
    OwnedDescriptor fd; // closed with the state, once the reader (which holds it) has ended
    std::mutex writeLock;
    std::mutex lock;
    std::condition_variable answered;
    bool open = true;
    std::uint32_t nextID = 1;
    std::map<std::uint32_t, std::optional<SimCallResult>> calls;
    std::map<std::uint32_t, std::function<void(bool)>> barriers;
    std::map<std::uint32_t, std::optional<int>> ports;
    std::map<std::uint64_t, FrameHandler> frames;
    std::uint64_t nextToken = 1;
    bool subscribed = false;
    Worker reader;

    bool write(TestbedFrameKind kind, std::span<const std::uint8_t> payload) {
        auto bytes = TestbedWire::frame(kind, payload);
        std::lock_guard guard(writeLock);
        return testbedSendAll(fd.get(), bytes);
    }

    void close() {
        std::map<std::uint32_t, std::function<void(bool)>> orphaned;
        {
            std::lock_guard guard(lock);
            if (!open) {
                return;
            }
            open = false;
            orphaned.swap(barriers);
        }
        answered.notify_all();
        for (auto& [id, reply] : orphaned) {
            reply(true);
        }
    }

    void read() {
        try {
            while (auto frame = testbedReadFrame(fd.get())) {
                TestbedWire::Reader reader(frame->second);
                switch (frame->first) {
                case TestbedFrameKind::reply: {
                    std::uint32_t id = reader.word();
                    SimCallResult result;
                    result.result = reader.value();
                    bool hasError = reader.byte() != 0;
                    SimValue error = reader.value();
                    if (hasError) {
                        result.error = error.asText() ? *error.asText() : std::string();
                    }
                    std::lock_guard guard(lock);
                    if (auto found = calls.find(id); found != calls.end()) {
                        found->second = std::move(result);
                    }
                    answered.notify_all();
                    break;
                }
                case TestbedFrameKind::barrierAnswer: {
                    std::uint32_t id = reader.word();
                    bool isError = reader.byte() != 0;
                    std::function<void(bool)> reply;
                    {
                        std::lock_guard guard(lock);
                        if (auto found = barriers.find(id); found != barriers.end()) {
                            reply = std::move(found->second);
                            barriers.erase(found);
                        }
                    }
                    if (reply) {
                        reply(isError);
                    }
                    break;
                }
                case TestbedFrameKind::portAnswer: {
                    std::uint32_t id = reader.word();
                    int code = static_cast<int>(reader.word());
                    std::lock_guard guard(lock);
                    if (auto found = ports.find(id); found != ports.end()) {
                        found->second = code;
                    }
                    answered.notify_all();
                    break;
                }
                case TestbedFrameKind::frame: {
                    FrameEvent event;
                    event.frame = reader.longWord();
                    event.surfaceID = reader.word();
                    event.seed = reader.word();
                    std::vector<FrameHandler> handlers;
                    {
                        std::lock_guard guard(lock);
                        for (const auto& [token, handler] : frames) {
                            handlers.push_back(handler);
                        }
                    }
                    for (auto& handler : handlers) {
                        handler(event);
                    }
                    break;
                }
                default:
                    break;
                }
            }
        } catch (const std::exception&) {
            // A broken stream ends the connection like a closed one.
        }
        close();
    }
};

TestbedClient::TestbedClient(int fd) : state_(std::make_shared<State>()) {
    state_->fd.reset(fd);
    state_->reader = Worker("testbed.read", [state = state_] { state->read(); });
}

std::shared_ptr<TestbedClient> TestbedClient::connect(const std::filesystem::path& socket) {
    return std::shared_ptr<TestbedClient>(new TestbedClient(testbedConnect(socket)));
}

TestbedClient::~TestbedClient() {
    ::shutdown(state_->fd.get(), SHUT_RDWR);
    if (state_->reader.isCurrent()) {
        state_->reader.detach();
    } else {
        state_->reader.join();
    }
}

bool TestbedClient::isOpen() const {
    std::lock_guard guard(state_->lock);
    return state_->open;
}

SimCallResult TestbedClient::call(const TestbedCall& request, std::chrono::milliseconds timeout) {
    std::uint32_t id;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->open) {
            return {{}, "The simulator isn't running."};
        }
        id = state_->nextID++;
        state_->calls[id];
    }
    std::vector<std::uint8_t> payload;
    TestbedWire::putWord(payload, id);
    TestbedWire::putCall(payload, request);
    state_->write(TestbedFrameKind::call, payload);
    std::unique_lock guard(state_->lock);
    bool done = state_->answered.wait_for(guard, timeout,
                                          [&] { return !state_->open || state_->calls[id].has_value(); });
    std::optional<SimCallResult> result = std::move(state_->calls[id]);
    state_->calls.erase(id);
    if (result) {
        return std::move(*result);
    }
    return {{}, done ? "The simulator isn't running." : "The simulator didn't answer."};
}

void TestbedClient::send(const SimInput& input) {
    std::vector<std::uint8_t> payload;
    TestbedWire::putInput(payload, input);
    state_->write(TestbedFrameKind::input, payload);
}

void TestbedClient::sendBarrier(std::function<void(bool isError)> reply) {
    std::uint32_t id = 0;
    {
        std::lock_guard guard(state_->lock);
        if (state_->open) {
            id = state_->nextID++;
            state_->barriers[id] = std::move(reply);
        }
    }
    if (id == 0) {
        reply(true);
        return;
    }
    std::vector<std::uint8_t> payload;
    TestbedWire::putWord(payload, id);
    state_->write(TestbedFrameKind::barrier, payload);
}

void TestbedClient::sendLegacy(const SimInput& input) {
    std::vector<std::uint8_t> payload;
    TestbedWire::putInput(payload, input);
    state_->write(TestbedFrameKind::legacyInput, payload);
}

int TestbedClient::sendPort(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) {
    std::uint32_t id;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->open) {
            return portInvalid;
        }
        id = state_->nextID++;
        state_->ports[id];
    }
    std::vector<std::uint8_t> payload;
    TestbedWire::putWord(payload, id);
    payload.insert(payload.end(), message.begin(), message.end());
    state_->write(TestbedFrameKind::port, payload);
    std::unique_lock guard(state_->lock);
    bool done = state_->answered.wait_for(guard, timeout,
                                          [&] { return !state_->open || state_->ports[id].has_value(); });
    std::optional<int> code = state_->ports[id];
    state_->ports.erase(id);
    if (code) {
        return *code;
    }
    return done ? portInvalid : portTimedOut;
}

std::uint64_t TestbedClient::subscribe(FrameHandler handler) {
    bool first;
    std::uint64_t token;
    {
        std::lock_guard guard(state_->lock);
        token = state_->nextToken++;
        state_->frames[token] = std::move(handler);
        first = !state_->subscribed;
        state_->subscribed = true;
    }
    if (first) {
        state_->write(TestbedFrameKind::subscribe, {});
    }
    return token;
}

void TestbedClient::unsubscribe(std::uint64_t token) {
    std::lock_guard guard(state_->lock);
    state_->frames.erase(token);
}

} // namespace obrisk
