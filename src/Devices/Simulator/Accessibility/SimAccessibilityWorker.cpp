#include "Devices/Simulator/Accessibility/SimAccessibilityWorker.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibility.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"
#include "Runtime/Await.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Offload.h"
#include "Runtime/SerialQueue.h"
#include "Runtime/Signals.h"
#include "Runtime/Worker.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace obrisk {

namespace {

// The output pipe's size asked for: a catalogue screen's reply is about 100 kB.
constexpr int simAXWorkerPipeBytes = 1 << 20;

const char* const simAXWorkerNotBooted = "The simulator is not booted.";
const char* const simAXWorkerNoApplication =
    "The simulator did not expose the requested application's accessibility.";

// Unicode space separators and the tab: what a blank label is made of (line breaks are not).
std::size_t simAXBlankLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text[at] == ' ' || text[at] == '\t') {
        return 1;
    }
    if (at + 1 < text.size() && byte(at) == 0xC2 && byte(at + 1) == 0xA0) {
        return 2; // U+00A0
    }
    if (at + 2 < text.size()) {
        unsigned a = byte(at), b = byte(at + 1), c = byte(at + 2);
        if (a == 0xE1 && b == 0x9A && c == 0x80) {
            return 3; // U+1680
        }
        if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xAF)) {
            return 3; // U+2000 to U+200A, U+202F
        }
        if (a == 0xE2 && b == 0x81 && c == 0x9F) {
            return 3; // U+205F
        }
        if (a == 0xE3 && b == 0x80 && c == 0x80) {
            return 3; // U+3000
        }
    }
    return 0;
}

bool simAXIsBlank(const std::optional<std::string>& label) {
    if (!label) {
        return true;
    }
    std::size_t at = 0;
    while (at < label->size()) {
        std::size_t length = simAXBlankLength(*label, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// A list that may still be filling in: a root without children, or a few readings under a root
// without a label while the short wait lasts.
bool simAXIsThin(const std::vector<SimAX::Reading>& list, bool withinShortWait) {
    if (!list.empty() && list[0].children.empty()) {
        return true;
    }
    return list.size() <= 6 && (list.empty() || simAXIsBlank(list[0].label)) && withinShortWait;
}

SimAccessibilityReply simAXErrorReply(std::uint64_t id, const std::exception_ptr& failure) {
    SimAccessibilityReply reply;
    reply.id = id;
    try {
        std::rethrow_exception(failure);
    } catch (const ControlError& error) {
        reply.error = error;
    } catch (const std::exception& error) {
        reply.error = ControlError::failed(error.what());
    } catch (...) {
        reply.error = ControlError::failed("The simulator accessibility worker failed.");
    }
    return reply;
}

} // namespace

struct SimAccessibilityWorker::Impl : std::enable_shared_from_this<Impl> {
    Impl(std::string udid, SimAccessibilityWorkerHost& host, Options options)
        : udid(std::move(udid)), host(host), options(std::move(options)), clock(*this->options.clock) { }

    const std::string udid;
    SimAccessibilityWorkerHost& host;
    const Options options;
    Clock& clock;
    SerialQueue queue{"sim-ax-worker"};
    Worker input;
    std::atomic<bool> exited{false};
    // Made by the first query that gets that far, then kept; touched only on the queue.
    std::shared_ptr<SimAccessibility> reader;

    // The query being served. Its task writes the reply where it ends, on the thread that made the
    // readings, with no hand-over; a step that fails before the task begins stores its reply for
    // the queue to write. The queue waits for the task's write, and gives the task up (unwritten)
    // only once the worker exits and no write is under way.
    struct Cell {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false; // the task's reply is written
        bool writing = false;
        bool abandoned = false;
        std::optional<SimAccessibilityReply> reply;
    };
    std::mutex servingMutex;
    std::shared_ptr<Cell> serving;

    void exit(int status) {
        if (exited.exchange(true)) {
            return;
        }
        options.exit(status);
        // Only reached where exiting does not end the process (tests): free the queue's wait.
        wakeServing();
    }

    void wakeServing() {
        std::shared_ptr<Cell> cell;
        {
            std::lock_guard lock(servingMutex);
            cell = serving;
        }
        if (cell) {
            {
                std::lock_guard lock(cell->mutex);
            }
            cell->done.notify_all();
        }
    }

    void readInput();
    void respond(const SimAccessibilityQuery& query);
    void write(const std::optional<SimAccessibilityReply>& reply);

    // The steps of one query, each within what is left of `deadline`.
    struct Query {
        SimAccessibilityQuery query;
        std::shared_ptr<SimAccessibility> reader;
        SimAccessibilityDeviceView device;
        bool modern = false;
        Clock::TimePoint deadline;
        // The application last read: its screen is let go once the reply is written, not before.
        SimAXHandle screen;
    };
    Clock::Duration budget(const Query& q, Clock::Duration nominal) const;
    boost::asio::awaitable<SimAccessibilityReply> serve(std::shared_ptr<Query> q);
    boost::asio::awaitable<std::vector<SimAX::Reading>> readApplication(std::shared_ptr<Query> q);
    boost::asio::awaitable<std::vector<SimAX::Reading>> readTree(std::shared_ptr<Query> q);
    boost::asio::awaitable<SimAXHandle> frontmostFor(std::shared_ptr<Query> q);
    boost::asio::awaitable<SimAXHandle> frontmostRegistered(std::shared_ptr<Query> q);
    boost::asio::awaitable<void> bootstrap(std::shared_ptr<Query> q);
    boost::asio::awaitable<std::vector<SimAX::Reading>> settle(std::shared_ptr<Query> q,
                                                               std::vector<SimAX::Reading> list);
};

std::optional<std::string> SimAccessibilityWorker::canonicalUDID(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return std::nullopt;
            }
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

SimAccessibilityWorker::SimAccessibilityWorker(std::string udid, SimAccessibilityWorkerHost& host,
                                               Options options)
    : impl_(std::make_shared<Impl>(std::move(udid), host, std::move(options))) { }

SimAccessibilityWorker::~SimAccessibilityWorker() {
    // Serve nothing more; the query being served is abandoned without a reply.
    impl_->exited = true;
    impl_->wakeServing();
    if (impl_->input.joinable()) {
        impl_->input.join();
    }
    std::promise<void> drained;
    impl_->queue.post([&drained] { drained.set_value(); });
    drained.get_future().wait();
}

void SimAccessibilityWorker::start() {
    impl_->input = Worker("sim.ax.input", [impl = impl_] { impl->readInput(); });
}

void SimAccessibilityWorker::Impl::readInput() {
    std::string pending;
    char chunk[4096];
    while (!exited) {
        ssize_t got = ::read(options.input, chunk, sizeof chunk);
        if (got == 0) {
            exit(0); // queries still queued or being served get no reply
            return;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            exit(1);
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        // Counted before lines are split off: the unfinished line with every line of this read.
        if (pending.size() > maxPendingInput) {
            exit(64);
            return;
        }
        std::size_t start = 0;
        for (std::size_t feed = pending.find('\n'); feed != std::string::npos;
             feed = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, feed - start);
            start = feed + 1;
            SimAccessibilityQuery query;
            try {
                query = SimAccessibilityQuery::decode(line);
            } catch (const JSONDecodeError&) {
                exit(64);
                return;
            }
            if (query.kind == SimAccessibilityQuery::Kind::application && (!query.pid || *query.pid < 1)) {
                exit(64);
                return;
            }
            queue.post([self = shared_from_this(), query] { self->respond(query); });
        }
        pending.erase(0, start);
    }
}

void SimAccessibilityWorker::Impl::respond(const SimAccessibilityQuery& query) {
    if (exited) {
        return;
    }
    auto written = std::make_shared<std::atomic<bool>>(false);
    std::stop_source watchdogStop;
    clock.sleepAsync(watchdog, watchdogStop.get_token(), [self = shared_from_this(), written](bool elapsed) {
        if (elapsed && !*written) {
            self->exit(70);
        }
    });

    auto cell = std::make_shared<Cell>();
    {
        std::lock_guard lock(servingMutex);
        serving = cell;
    }
    try {
        auto q = std::make_shared<Query>();
        q->query = query;
        q->deadline = clock.now() + queryBudget;
        q->device = host.device(udid);
        if (!q->device.booted) {
            throw ControlError::unavailable(simAXWorkerNotBooted);
        }
        q->modern = SimAccessibilityBootstrap::required(q->device.runtimeVersion);
        if (!reader) {
            reader = std::make_shared<SimAccessibility>(host.channel(q->device), options.executor, clock);
        }
        q->reader = reader;
        boost::asio::co_spawn(options.executor, serve(q),
                              [self = shared_from_this(), cell, written, q,
                               id = query.id](std::exception_ptr failure, SimAccessibilityReply reply) {
                                  std::optional<SimAccessibilityReply> out =
                                      failure ? simAXErrorReply(id, failure) : std::move(reply);
                                  {
                                      std::lock_guard lock(cell->mutex);
                                      if (cell->abandoned) {
                                          return;
                                      }
                                      cell->writing = true;
                                  }
                                  self->write(out);
                                  *written = true;
                                  {
                                      std::lock_guard lock(cell->mutex);
                                      cell->writing = false;
                                      cell->finished = true;
                                  }
                                  cell->done.notify_all();
                              });
        // No limit of its own: the watchdog bounds the wait.
        std::unique_lock lock(cell->mutex);
        cell->done.wait(lock, [&] { return cell->finished || (exited && !cell->writing); });
        cell->abandoned = !cell->finished;
        if (cell->finished) {
            lock.unlock();
            watchdogStop.request_stop();
            return;
        }
    } catch (...) {
        std::lock_guard lock(cell->mutex);
        cell->reply = simAXErrorReply(query.id, std::current_exception());
    }
    std::optional<SimAccessibilityReply> reply;
    {
        std::lock_guard lock(cell->mutex);
        reply = std::move(cell->reply);
    }
    write(reply);
    *written = true;
    watchdogStop.request_stop();
}

void SimAccessibilityWorker::Impl::write(const std::optional<SimAccessibilityReply>& reply) {
    if (exited) {
        return;
    }
    if (!reply) {
        exit(65);
        return;
    }
    std::string line;
    try {
        line = reply->line();
    } catch (const std::exception&) {
        exit(65);
        return;
    }
    if (line.size() - 1 > SimAccessibilityReply::maxLineBytes) {
        exit(65);
        return;
    }
    std::size_t at = 0;
    while (at < line.size()) {
        ssize_t wrote = ::write(options.output, line.data() + at, line.size() - at);
        if (wrote > 0) {
            at += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            exit(1);
            return;
        }
    }
}

Clock::Duration SimAccessibilityWorker::Impl::budget(const Query& q, Clock::Duration nominal) const {
    Clock::Duration left = q.deadline - clock.now();
    if (left <= Clock::Duration::zero()) {
        throw ControlError::timedOut("The simulator's accessibility service didn't answer.");
    }
    return std::min(nominal, left);
}

boost::asio::awaitable<void> SimAccessibilityWorker::Impl::bootstrap(std::shared_ptr<Query> q) {
    using std::chrono::seconds;
    Clock::Duration within = budget(*q, seconds(5));
    auto self = shared_from_this();
    // The bootstrap blocks; it is offloaded while this task waits.
    // (A bare exception_ptr would read as the completion's own error: it travels wrapped.)
    struct Outcome {
        std::exception_ptr failure;
    };
    auto start = [self, q, within](Resolver<Outcome> resolve) {
        offloadDetached(
            [self, q, within, resolve = std::move(resolve)] {
                try {
                    self->host.bootstrap(q->device, within);
                    resolve(Outcome{});
                } catch (...) {
                    resolve(Outcome{std::current_exception()});
                }
            },
            "sim.ax.query");
    };
    Outcome outcome = co_await awaitCallback<Outcome>(std::move(start));
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
}

boost::asio::awaitable<SimAXHandle>
SimAccessibilityWorker::Impl::frontmostRegistered(std::shared_ptr<Query> q) {
    using namespace std::chrono_literals;
    const Clock::TimePoint until = std::min(clock.now() + 3s, q->deadline);
    while (true) {
        bool retry = false;
        try {
            co_return co_await q->reader->frontmost(budget(*q, 5s),
                                                    SimAccessibility::FrontmostContext::direct);
        } catch (const ControlError& error) {
            if (error.kind() != ControlError::Kind::unavailable || clock.now() >= until) {
                throw;
            }
            retry = true;
        }
        if (retry) {
            co_await clock.sleep(150ms);
        }
    }
}

boost::asio::awaitable<SimAXHandle> SimAccessibilityWorker::Impl::frontmostFor(std::shared_ptr<Query> q) {
    using namespace std::chrono_literals;
    const bool prepare = q->query.prepareAccessibility.value_or(true);
    if (q->modern) {
        if (prepare) {
            co_await bootstrap(q);
        }
        co_return co_await frontmostRegistered(q);
    }
    if (prepare) {
        co_return co_await q->reader->frontmostWaking(budget(*q, 8s));
    }
    co_return co_await q->reader->frontmost(budget(*q, 5s), SimAccessibility::FrontmostContext::direct);
}

boost::asio::awaitable<std::vector<SimAX::Reading>>
SimAccessibilityWorker::Impl::settle(std::shared_ptr<Query> q, std::vector<SimAX::Reading> list) {
    using namespace std::chrono_literals;
    // At the query's deadline the last list is the answer, even if it is still thin.
    const Clock::TimePoint longWait = std::min(clock.now() + 5s, q->deadline);
    const Clock::TimePoint shortWait = clock.now() + 3s;
    const bool enableFirst = !q->modern && q->query.prepareAccessibility.value_or(true);
    for (bool first = true;; first = false) {
        Clock::TimePoint now = clock.now();
        if (!simAXIsThin(list, now < shortWait) || now >= longWait) {
            co_return list;
        }
        if (first && enableFirst) {
            try {
                co_await q->reader->enableAppAccessibility(budget(*q, 5s));
            } catch (const ControlError&) {
                // A refused or unanswered enable changes nothing: the list is read again anyway.
            }
        }
        co_await clock.sleep(
            std::min(Clock::Duration(100ms), std::max(longWait - clock.now(), Clock::Duration::zero())));
        if (clock.now() >= longWait) {
            co_return list;
        }
        SimAXHandle element =
            co_await q->reader->frontmost(budget(*q, 5s), SimAccessibility::FrontmostContext::direct);
        q->screen = element;
        list = co_await q->reader->readings(std::move(element), budget(*q, 5s));
    }
}

boost::asio::awaitable<SimAccessibilityReply> SimAccessibilityWorker::Impl::serve(std::shared_ptr<Query> q) {
    using namespace std::chrono_literals;
    SimAccessibilityReply reply;
    reply.id = q->query.id;
    if (q->query.kind == SimAccessibilityQuery::Kind::geometry) {
        SimAXHandle element = co_await frontmostFor(q);
        std::optional<SimAXValue> frame = co_await q->reader->attribute(21, element);
        reply.rootFrame = frame && frame->rect() ? *frame->rect() : SimAXRect{};
    } else if (q->query.kind == SimAccessibilityQuery::Kind::foreground) {
        SimAXHandle element = co_await frontmostFor(q);
        std::optional<SimAXValue> bundle = co_await q->reader->attribute(6, element);
        reply.bundle = SimAX::text(bundle ? &*bundle : nullptr);
    } else {
        // (No co_await inside a conditional expression: this compiler gets those wrong.)
        if (q->query.kind == SimAccessibilityQuery::Kind::application) {
            reply.readings = co_await readApplication(q);
        } else {
            reply.readings = co_await readTree(q);
        }
        if (!reply.readings.empty()) {
            reply.rootFrame = reply.readings.front().frame;
        }
    }
    co_return reply;
}

boost::asio::awaitable<std::vector<SimAX::Reading>>
SimAccessibilityWorker::Impl::readApplication(std::shared_ptr<Query> q) {
    using namespace std::chrono_literals;
    if (q->modern) {
        co_await frontmostFor(q);
    }
    if (!q->query.pid || *q->query.pid < 1) {
        throw ControlError::unavailable(simAXWorkerNoApplication);
    }
    SimAXHandle application = co_await q->reader->application(*q->query.pid);
    if (!application) {
        throw ControlError::unavailable(simAXWorkerNoApplication);
    }
    q->screen = application;
    co_return co_await q->reader->readings(std::move(application), budget(*q, 8s));
}

boost::asio::awaitable<std::vector<SimAX::Reading>>
SimAccessibilityWorker::Impl::readTree(std::shared_ptr<Query> q) {
    using namespace std::chrono_literals;
    SimAXHandle element = co_await frontmostFor(q);
    q->screen = element;
    std::vector<SimAX::Reading> first = co_await q->reader->readings(std::move(element), budget(*q, 8s));
    co_return co_await settle(q, std::move(first));
}

void SimAccessibilityWorker::runIfRequested(int argc, const char* const* argv, const HostMaker& makeHost) {
    if (argc < 2 || argv[1] != flag) {
        return;
    }
    if (argc != 3) {
        std::exit(64);
    }
    std::optional<std::string> udid = canonicalUDID(argv[2]);
    if (!udid) {
        std::exit(64);
    }
    // A reply to an app that has gone fails as a write error (status 1), not as a signal.
    ignoreSigpipe();
    // Each snapshot builds and frees a whole tree: the heap is kept between queries rather than
    // handed back and faulted in again, which on a busy machine costs more than the reading.
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // A screen's reply is larger than a pipe holds by default: with room for it the reply is
    // written in one go, instead of waiting for the app to take the first part. Where the output
    // is no pipe, or the system allows less, it stays as it is.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, simAXWorkerPipeBytes);
    std::unique_ptr<SimAccessibilityWorkerHost> host = makeHost();
    boost::asio::io_context tasks;
    auto keepRunning = boost::asio::make_work_guard(tasks);
    // Every exit from here on is immediate: no exit handlers, nothing flushed.
    Options options{STDIN_FILENO, STDOUT_FILENO, &Clock::live(), tasks.get_executor(),
                    [](int status) { ::_exit(status); }};
    SimAccessibilityWorker worker(*udid, *host, std::move(options));
    worker.start();
    // This thread runs the query tasks and the reader's answers for the rest of the process.
    while (true) {
        tasks.run();
        tasks.restart();
    }
}

} // namespace obrisk
