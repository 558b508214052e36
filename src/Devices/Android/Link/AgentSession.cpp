#include "Devices/Android/Link/AgentSession.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"
#include "Runtime/SerialQueue.h"
#include "Runtime/SocketSend.h"
#include "Runtime/Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {

struct AgentSession::Channels {
    Channels(int video, int control, Clock& clock)
        : videoSocket(video), controlSocket(control), writer("local.obrisk.devices.agent-control"),
          replies(clock) { }

    const int videoSocket;
    const int controlSocket;
    SerialQueue writer; // every write, half-close and close of the control socket
    bool controlClosed = false; // read and written on `writer` only
    // A message that could not be written whole (the agent gone, or reading nothing for the send
    // time-out): what follows would reach it out of frame, so nothing more is written. On `writer` only.
    bool controlBroken = false;
    AgentControlReplies replies; // fed by the control reader thread
    std::atomic<std::uint64_t> touchesSent{0}; // touch messages handed to send()

    // On `writer`: all of one message, unless the control stream broke before. A message that breaks
    // off (a write fails, writes nothing or outlasts the socket's send time-out) breaks the stream:
    // the socket is shut, so the control reader ends and every waiter learns the agent stopped.
    void write(const AgentWire::Bytes& bytes) {
        if (controlClosed || controlBroken) {
            return;
        }
        std::string_view message(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!sendAll(controlSocket, message)) {
            controlBroken = true;
            ::shutdown(controlSocket, SHUT_RDWR);
        }
    }
};

namespace {

// A base-10 integer with an optional sign, nothing else.
std::optional<long long> agentInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string AgentSession::sessionId(std::uint32_t number) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", number);
    return text;
}

std::string AgentSession::agentCommand(const std::string& sid) {
    return "exec env CLASSPATH=/data/local/tmp/obrisk-" + sid +
           "/obrisk-agent.dex app_process / local.obrisk.agent.Main --sid=" + sid +
           " --max-size=1920 --codec=h264 --fps=60";
}

AgentSession::AgentSession(AgentShell shell, std::string serial, std::string directory,
                           std::vector<std::uint16_t> ports, int videoSocket, int controlSocket,
                           AdbCommands::Run adb, Clock& clock, AdbRoutes& routes)
    : shell_(std::move(shell)), serial_(std::move(serial)), directory_(std::move(directory)),
      ports_(std::move(ports)), adb_(std::move(adb)), clock_(clock), routes_(routes),
      channels_(std::make_shared<Channels>(videoSocket, controlSocket, clock)) {
    // The reader owns a share of the channels: its socket stays open until it has confirmed its end.
    offloadDetached(
        [channels = channels_, drained = drainEnded] {
            std::vector<std::uint8_t> buffer(controlReadSize);
            for (;;) {
                ssize_t got = ::recv(channels->controlSocket, buffer.data(), buffer.size(), 0);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                channels->replies.take(std::span(buffer.data(), static_cast<std::size_t>(got)));
            }
            channels->replies.ended();
            drained.settle();
        },
        "agent.control");
}

AgentSession::~AgentSession() = default;

int AgentSession::videoSocket() const noexcept {
    return channels_->videoSocket;
}

int AgentSession::controlSocket() const noexcept {
    return channels_->controlSocket;
}

AgentControlReplies& AgentSession::controlReplies() noexcept {
    return channels_->replies;
}

void AgentSession::send(AgentWire::Bytes message) {
    if (!message.empty() && message.front() == static_cast<std::uint8_t>(AgentWire::Type::touch)) {
        ++channels_->touchesSent;
    }
    channels_->writer.post(
        [channels = channels_, message = std::move(message)] { channels->write(message); });
}

boost::asio::awaitable<void> AgentSession::waitForInjection(std::stop_token stop) {
    const std::uint64_t touches = channels_->touchesSent.load();
    const std::uint64_t stamp = channels_->replies.takeStamp();
    // The pong's time limit is the agent's to answer in, so it starts once the ping has left: time
    // the ping spends queued behind earlier messages (a long text, a slow write on a busy machine)
    // is not the agent's silence. Said when the write ran, or when the queue dropped it unrun.
    struct Left {
        OneShot<> written;
        ~Left() { written.settle(); }
    };
    auto left = std::make_shared<Left>();
    OneShot<> written = left->written;
    channels_->writer.post([channels = channels_, message = AgentWire::ping(stamp), left = std::move(left)] {
        channels->write(message);
        left->written.settle();
    });
    {
        // Given up, the ping may still leave: its pong then finds no waiter.
        std::stop_callback onStop(stop, [written] { written.settle(); });
        co_await written.value();
    }
    throwIfCancelled(stop);
    co_await channels_->replies.waitForPong(stamp, stop);
    // The pong says the agent read everything sent before the ping; it injects touches later, on
    // its input thread. Input that goes to the device another way (the UI helper's text after a tap
    // on the field) must come after them, so the wait lasts until they are injected too, within a
    // bound: the agent's touch-done replies are best effort.
    if (touches > 0) {
        co_await channels_->replies.waitForTouches(touches, stop);
        throwIfCancelled(stop);
    }
}

boost::asio::awaitable<std::optional<std::string>> AgentSession::finishLocal() {
    send(AgentWire::shutdown());
    channels_->writer.post([channels = channels_] {
        if (!channels->controlClosed && !channels->controlBroken) {
            ::shutdown(channels->controlSocket, SHUT_WR);
        }
    });
    std::optional<std::string> endFailure = co_await shell_.end(stopPatience, adb_, clock_);
    // Wakes both readers; their sockets stay open until they confirm.
    ::shutdown(channels_->videoSocket, SHUT_RDWR);
    ::shutdown(channels_->controlSocket, SHUT_RDWR);
    const bool drainConfirmed = (co_await drainEnded.value(readerWait, clock_)).has_value();
    const bool videoConfirmed = (co_await videoReaderEnded.value(readerWait, clock_)).has_value();
    const bool confirmed = drainConfirmed && videoConfirmed;
    if (confirmed) {
        ::close(channels_->videoSocket);
    }
    OneShot<> closed;
    channels_->writer.post([channels = channels_, confirmed, closed] {
        channels->controlClosed = true;
        if (confirmed) {
            ::close(channels->controlSocket);
        }
        closed.settle();
    });
    co_await closed.value();
    if (!confirmed) {
        co_return std::string("Android socket readers did not confirm teardown. The device lease is kept.");
    }
    co_return endFailure;
}

boost::asio::awaitable<void> AgentSession::stop() {
    auto self = shared_from_this();
    CleanupAttempt::Step prepare = [self]() { return self->finishLocal(); };
    CleanupAttempt::Step confirm = [self]() {
        return AgentCleanup::removeTraces(self->serial_, self->directory_, self->ports_, self->adb_,
                                          self->routes_);
    };
    std::optional<std::string> failure = co_await teardown_.run(std::move(prepare), std::move(confirm));
    if (failure) {
        throw BackendFailure::cleanupUnconfirmed(*failure);
    }
}

namespace {

// What a start has done so far, for the cleanup of a start that failed half way.
struct AgentStartTraces {
    bool madeFolder = false;
    std::vector<std::uint16_t> ports;
    std::optional<AgentShell> shell;
    OwnedDescriptor video;
    OwnedDescriptor control;
};

boost::asio::awaitable<std::string> agentShortRun(const AgentSession::Options& options,
                                                  std::vector<std::string> arguments) {
    std::string output = co_await options.adb(std::move(arguments), AgentSession::adbLimit);
    co_return std::string(text::trim(output));
}

boost::asio::awaitable<std::optional<std::string>>
agentStartCleanup(std::string serial, std::optional<std::string> directory, std::vector<std::uint16_t> ports,
                  std::optional<AgentShell> shell, AgentSession::Options options) {
    std::optional<std::string> endFailure;
    if (shell) {
        endFailure = co_await shell->end(AgentSession::startCleanupPatience, options.adb, *options.clock);
    }
    std::optional<std::string> traceFailure =
        co_await AgentCleanup::removeTraces(serial, directory, ports, options.adb, *options.routes);
    std::optional<std::string> failure = endFailure ? endFailure : traceFailure;
    const AgentShellOutcome* outcome = shell ? &*shell : nullptr;
    co_return co_await AgentCleanup::stillInDoubt(failure, serial, outcome, true, options.adb, *options.clock,
                                                  *options.routes);
}

} // namespace

boost::asio::awaitable<std::shared_ptr<AgentSession>> AgentSession::start(std::string serial,
                                                                          Options options) {
    // Checks: nothing has changed on the phone when one of them fails.
    if (!options.resources || !std::filesystem::is_directory(*options.resources)) {
        throw BackendFailure::unavailable("The Android agent is missing from this build.");
    }
    const std::filesystem::path agentFolder = *options.resources / "agent";
    std::vector<std::string> abiQuery{"-s", serial, "shell", "getprop", "ro.product.cpu.abi"};
    const std::string abi = co_await agentShortRun(options, std::move(abiQuery));
    if (abi != "arm64-v8a" && abi != "x86_64") {
        throw BackendFailure::unavailable("This device's CPU (" + abi + ") isn't supported yet.");
    }
    std::vector<std::string> sdkQuery{"-s", serial, "shell", "getprop", "ro.build.version.sdk"};
    const std::string sdk = co_await agentShortRun(options, std::move(sdkQuery));
    std::optional<long long> level = agentInteger(sdk);
    if (!level || *level < lowestApiLevel) {
        throw BackendFailure::unavailable("Android 12 or newer is required. This device reports API " + sdk +
                                          ".");
    }
    co_await AgentStartup::removeOrphanedForwards(serial, options.adb, *options.routes);

    const std::uint32_t number = options.randomNumber ? options.randomNumber() : std::random_device()();
    const std::string sid = sessionId(number);
    const std::string directory = "/data/local/tmp/obrisk-" + sid;
    AgentStartTraces traces;
    std::exception_ptr failed;
    try {
        std::vector<std::string> mkdir{"-s", serial, "shell", "mkdir", directory};
        co_await agentShortRun(options, std::move(mkdir));
        traces.madeFolder = true;
        const std::filesystem::path files[] = {agentFolder / "obrisk-agent.dex",
                                               agentFolder / abi / "libobrisk_agent.so"};
        for (const auto& file : files) {
            std::vector<std::string> push{"-s", serial, "push", file.string(), directory + "/"};
            co_await agentShortRun(options, std::move(push));
        }
        static constexpr const char* channels[] = {"video", "control"};
        for (const char* channel : channels) {
            std::vector<std::string> forward{"-s", serial, "forward", "tcp:0",
                                             "localabstract:obrisk_" + sid + "_" + channel};
            std::string reply = co_await agentShortRun(options, std::move(forward));
            std::optional<long long> port = agentInteger(reply);
            if (!port || *port < 1 || *port > 65535 || reply.front() == '+') {
                throw BackendFailure::unavailable("adb returned no forward port.");
            }
            traces.ports.push_back(static_cast<std::uint16_t>(*port));
        }

        std::optional<AdbRoutes::Route> route = options.routes->route(serial);
        const std::string token = route ? route->token : serial;
        std::vector<std::string> launch{"-s", token, "shell", agentCommand(sid)};
        auto child =
            std::make_shared<ChildProcess>(ChildProcess::Launch{.executable = options.adbExecutable.string(),
                                                                .arguments = std::move(launch),
                                                                .output = ChildProcess::Output::merged},
                                           *options.clock);
        AgentShell shell;
        shell.serial = serial;
        shell.sid = sid;
        shell.process = child;
        shell.exit = child->exit();
        shell.output = std::make_shared<AgentOutput>(child->takeOutput());
        traces.shell = shell;

        co_await shell.output->waitForReady(*options.clock);
        traces.video = AgentStartup::connectLoopback(traces.ports[0]);
        traces.control = AgentStartup::connectLoopback(traces.ports[1]);
        const int video = traces.video.release();
        const int control = traces.control.release();
        co_return std::shared_ptr<AgentSession>(new AgentSession(std::move(shell), serial, directory,
                                                                 traces.ports, video, control, options.adb,
                                                                 *options.clock, *options.routes));
    } catch (...) {
        failed = std::current_exception();
    }

    // Undo what was done, detached from the caller so that cancelling it cuts nothing short, and
    // wait for the outcome before throwing.
    traces.video.reset();
    OneShot<std::optional<std::string>> cleaned;
    std::optional<std::string> folder;
    if (traces.madeFolder) {
        folder = directory;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        executor,
        [serial, folder, ports = traces.ports, shell = traces.shell, options,
         cleaned]() -> boost::asio::awaitable<void> {
            cleaned.settle(co_await agentStartCleanup(serial, folder, ports, shell, options));
        },
        boost::asio::detached);
    std::optional<std::string> unconfirmed = co_await cleaned.value();
    if (unconfirmed) {
        throw BackendFailure::cleanupUnconfirmed(*unconfirmed);
    }
    std::rethrow_exception(failed);
}

} // namespace obrisk
