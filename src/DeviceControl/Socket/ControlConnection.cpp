#include "DeviceControl/Socket/ControlConnection.h"

#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace {

// A duration in whole microseconds, halves away from zero.
std::int64_t roundedMicroseconds(Clock::Duration duration) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    return nanoseconds >= 0 ? (nanoseconds + 500) / 1000 : -((500 - nanoseconds) / 1000);
}

// Microseconds as the milliseconds the JSON writer writes for their double ("0.0", "2.5",
// "12.346"), in whole numbers: every reply has three of them, and the double's rounding and
// shortest form cost more than the rest of the reply's text.
void writeMilliseconds(JSONWriter& out, std::int64_t micros) {
    char text[32];
    char* end = text + sizeof text;
    char* at = end;
    std::uint64_t magnitude = micros < 0 ? 0 - std::uint64_t(micros) : std::uint64_t(micros);
    // The thousandths without their trailing zeros, one decimal at least, then the whole part.
    std::uint64_t fraction = magnitude % 1000;
    std::uint64_t whole = magnitude / 1000;
    int places = 3;
    while (places > 1 && fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    for (int i = 0; i < places; ++i) {
        *--at = char('0' + fraction % 10);
        fraction /= 10;
    }
    *--at = '.';
    do {
        *--at = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (micros < 0) {
        *--at = '-';
    }
    out.raw(std::string_view(at, std::size_t(end - at)));
}

JSONValue protocolError(int code, const char* message) {
    return JSONValue::object(
        {{"code", code}, {"message", message}, {"data", JSONValue::object({{"kind", "protocol"}})}});
}

// The members of a request that a call needs.
struct RequestMembers {
    std::optional<JSONValue> version;
    std::optional<JSONValue> method;
    std::optional<JSONValue> id;
    std::optional<JSONValue> params;
};

// Reads a request's text once, taking the four members a call needs and reading past any other.
// The members as clients write them (an integer id, "2.0", a method name of plain ASCII, and in a
// request written sorted and without white space the plain strings and integers of its params) are
// matched as text; any other value goes through the JSON reader, whose steps for each name and
// scalar cost more than the rest of a call's reading. A repeated member keeps its last value, as in an
// object. Throws JSONParseError for a text that is no JSON; JSON that is no object leaves the request empty.
class RequestReader {
public:
    explicit RequestReader(std::string_view text)
        : text_(text), p_(text.data()), end_(text.data() + text.size()) { }

    // Into `request`, which starts empty: read in place, so no member is moved on its way.
    void read(RequestMembers& request) {
        if (sorted(request)) {
            return;
        }
        request = RequestMembers();
        p_ = text_.data();
        space();
        if (!skip("{")) {
            JSONValue::parse(text_); // refused here if it is no JSON at all
            return;
        }
        space();
        if (!skip("}")) {
            do {
                space();
                member(request);
                space();
            } while (skip(","));
            if (!skip("}")) {
                fail("expected ',' or '}'");
            }
        }
        space();
        if (p_ != end_) {
            fail("unexpected text after the request");
        }
    }

private:
    std::string_view text_;
    const char* p_;
    const char* const end_;

    [[noreturn]] void fail(const char* what) const {
        auto offset = std::size_t(p_ - text_.data());
        throw JSONParseError(std::string(what) + " at byte " + std::to_string(offset), offset);
    }

    std::string_view rest() const { return {p_, std::size_t(end_ - p_)}; }

    bool skip(std::string_view literal) {
        if (rest().starts_with(literal)) {
            p_ += literal.size();
            return true;
        }
        return false;
    }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    // Any JSON value, held by `depth` arrays and objects of the request.
    JSONValue value(int depth = 1) {
        std::size_t used = 0;
        JSONValue read = JSONValue::parsePrefix(rest(), used, depth);
        p_ += used;
        return read;
    }

    // The request as a client that writes sorted names and no white space writes it (as this
    // system's own do): `{"id":N,"jsonrpc":"2.0","method":"name"}`, or with `,"params":` and a
    // value before the end, taken as one run of literals. False for any other text, which the
    // member by member reading then takes from the start: this only spares an ordinary request
    // that reading's steps, two fifths of its reading.
    bool sorted(RequestMembers& request) {
        if (!skip(R"({"id":)") || !plainInteger(request.id) || !skip(R"(,"jsonrpc":"2.0","method":)")) {
            return false;
        }
        std::string_view method = plainString();
        if (!method.data()) {
            return false;
        }
        if (skip(R"(,"params":)") && !(rest().starts_with("{") && plainObject(request.params))) {
            request.params = value();
        }
        if (!skip("}") || p_ != end_) {
            return false;
        }
        request.version.emplace("2.0");
        request.method.emplace(std::string(method));
        return true;
    }

    // A params object without white space whose names are plain text: its plain strings and
    // integers taken as they stand, any other value through the JSON reader, a repeated name
    // keeping its last value. False (the reader where it was) for any other object, which the
    // JSON reader then reads whole.
    bool plainObject(std::optional<JSONValue>& into) {
        const char* start = p_;
        ++p_; // '{'
        JSONObject object;
        if (!skip("}")) {
            do {
                std::string_view name = plainString();
                if (!name.data() || !skip(":")) {
                    p_ = start;
                    return false;
                }
                std::optional<JSONValue> member;
                if (std::string_view text = plainString(); text.data()) {
                    member.emplace(std::string(text));
                } else if (!plainInteger(member)) {
                    member = value(2);
                }
                object.insert_or_assign(std::string(name), std::move(*member));
            } while (skip(","));
            if (!skip("}")) {
                p_ = start;
                return false;
            }
        }
        into.emplace(std::move(object));
        return true;
    }

    // The member a name stands for, nothing for a member no call needs.
    static std::optional<JSONValue>* slotFor(std::string_view name, RequestMembers& request) {
        const std::pair<std::string_view, std::optional<JSONValue>*> slots[] = {{"id", &request.id},
                                                                                {"jsonrpc", &request.version},
                                                                                {"method", &request.method},
                                                                                {"params", &request.params}};
        for (const auto& [known, slot] : slots) {
            if (name == known) {
                return slot;
            }
        }
        return nullptr;
    }

    void member(RequestMembers& request) {
        // A name as clients write it (no escapes) is taken as it stands; any other goes through the
        // JSON reader.
        std::optional<JSONValue>* slot = nullptr;
        if (std::string_view name = plainString(); name.data()) {
            slot = slotFor(name, request);
        } else {
            JSONValue read = value();
            if (!read.asString()) {
                fail("expected a member name");
            }
            slot = slotFor(*read.asString(), request);
        }
        space();
        if (!skip(":")) {
            fail("expected ':'");
        }
        space();
        bool plain = false;
        if (slot == &request.id) {
            plain = plainInteger(*slot);
        } else if (slot == &request.version && skip("\"2.0\"")) {
            slot->emplace("2.0");
            plain = true;
        } else if (slot == &request.method) {
            if (std::string_view name = plainString(); name.data()) {
                slot->emplace(std::string(name));
                plain = true;
            }
        }
        if (plain) {
            return;
        }
        if (slot) {
            *slot = value();
        } else {
            value(); // a member no call needs
        }
    }

    // An integer of up to 18 digits into `into`, the reader past it; false (the reader where it was,
    // `into` as it was) for any other value.
    bool plainInteger(std::optional<JSONValue>& into) {
        const char* start = p_;
        bool negative = skip("-");
        const char* digits = p_;
        std::int64_t magnitude = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9' && p_ - digits < 18) {
            magnitude = magnitude * 10 + (*p_++ - '0');
        }
        bool whole = p_ != digits && !(*digits == '0' && p_ - digits > 1) &&
                     (p_ == end_ || std::string_view("0123456789.eE").find(*p_) == std::string_view::npos);
        if (!whole) {
            p_ = start;
            return false;
        }
        into.emplace(negative ? -magnitude : magnitude);
        return true;
    }

    // The text of a string of printable ASCII without escapes, the reader past it; no text (a null
    // view, the reader where it was) for any other value.
    std::string_view plainString() {
        const char* start = p_;
        if (!skip("\"")) {
            return {};
        }
        const char* text = p_;
        while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x7f && *p_ != '"' && *p_ != '\\') {
            ++p_;
        }
        if (p_ == end_ || *p_ != '"') {
            p_ = start;
            return {};
        }
        return {text, std::size_t(p_++ - text)};
    }
};

// How long a call waited, worked on a device, and took in all, in microseconds.
struct ReplyTiming {
    std::int64_t queued;
    std::int64_t device;
    std::int64_t total;
};

// The reply's frame: room for the frame's header, then the text, its members in the order the JSON
// writer puts them ("error" or "id" first, "timing" last, the timing's own members sorted), written
// straight out by one writer rather than built as an object first: this is every call's cost.
std::string replyFrame(const JSONValue& id, std::string_view member, const JSONValue& value,
                       const std::optional<ReplyTiming>& timing) {
    const bool error = member == "error";
    std::string text;
    {
        JSONWriter out(text);
        out.raw(std::string_view("\0\0\0\0\0\0\0\0{", ControlFrame::headerSize + 1));
        if (error) {
            out.raw("\"error\":");
            out.value(value);
            out.raw(",");
        }
        out.raw("\"id\":");
        out.value(id);
        out.raw(",\"jsonrpc\":\"2.0\"");
        if (!error) {
            out.raw(",\"");
            out.raw(member);
            out.raw("\":");
            out.value(value);
        }
        if (timing) {
            out.raw(",\"timing\":{\"deviceMs\":");
            writeMilliseconds(out, timing->device);
            out.raw(",\"queuedMs\":");
            writeMilliseconds(out, timing->queued);
            out.raw(",\"totalMs\":");
            writeMilliseconds(out, timing->total);
            out.raw("}");
        }
        out.raw("}");
    }
    return text;
}

} // namespace

struct ControlConnection::State : std::enable_shared_from_this<State> {
    State(int descriptor, std::shared_ptr<ControlCoreInterface> core, Executor calls, Clock& clock)
        : descriptor(descriptor), core(std::move(core)), calls(std::move(calls)), clock(clock) { }

    const int descriptor;
    const std::shared_ptr<ControlCoreInterface> core; // held by every call through the state
    const Executor calls;
    Clock& clock;
    std::atomic<ControlClientID> client{0};

    // The calls of a connection are only ever cancelled all at once, when the client goes or the app
    // quits: they share one stop source, so starting a call makes none.
    std::stop_source stopping;
    std::mutex inFlightLock;
    std::condition_variable callsEnded;
    std::size_t inFlight = 0;
    bool ending = false; // no call starts any more; set once none is in flight

    std::atomic<bool> writeFailed{false};
    // Set once, under inFlightLock, as the app quits: every call from then on is refused, and a call
    // its stop ended is answered as the app quitting.
    std::atomic<bool> quitting{false};
    // Set once, under inFlightLock, as the server closes; the room checks read it without the lock.
    std::atomic<bool> closing{false};
    // Other threads shut the socket down (quit, abort) only while it is open: once closed, its number
    // may be reused at once.
    std::mutex closeLock;
    bool closed = false; // under closeLock

    // What the connection keeps for the client, in bytes of memory: every reply the socket has not
    // taken whole (its frame's buffers and their own keeping on the queue), the one being sent among
    // them, and every call in flight from the moment it is handed over (the request it holds, a share
    // of the reply it will queue and the pictures the core foresees in it), so that calls running
    // meanwhile cannot queue past the cap unseen. `full` is set once this reaches the cap, cleared
    // once the client has taken it down to half of it (not just under it, so that a client reading
    // slowly is not read one request per reply), and for good once nothing more can be sent or the
    // server is closing. `full` changes only under roomLock, reckoned from the count as it is then;
    // the reader asks it without the lock before each request.
    static constexpr std::size_t resumeLevel = maxWaitingReplyBytes / 2;
    std::atomic<std::size_t> owed{0};
    std::atomic<bool> full{false};
    std::mutex roomLock;
    std::condition_variable roomMade;

    // The frames of one connection leave one at a time, in order, so they never interleave and a
    // slow peer only ever holds up its own replies. A frame whose turn has come while the queue is
    // idle is sent at once by its caller, without blocking, so a small reply costs no hand-over to
    // the queue's thread; whatever the socket does not take at once is finished on that thread,
    // which may wait.
    SerialQueue writes{"control.write"};

    // `framed` is a replyFrame: the header's room, then the JSON part.
    void write(std::string framed, std::string binary = {}) {
        if (!ControlFrame::putHead(framed, binary.size())) {
            writes.post([self = shared_from_this()] { self->failWrites(); });
            return;
        }
        ControlFrame::Outgoing frame{std::move(framed), std::move(binary)};
        if (!writes.enterIfIdle()) {
            const std::size_t cost = keptFor(frame);
            owe(cost);
            writes.post(finishing(std::move(frame), cost));
            return;
        }
        if (writeFailed.load()) {
            writes.leave();
            return;
        }
        switch (frame.send(descriptor, false)) {
        case ControlFrame::Outgoing::Progress::done:
            writes.leave();
            break;
        case ControlFrame::Outgoing::Progress::blocked: {
            // Counted too while the client is slow to take it: a reply of twenty megabytes the client
            // never reads is held here as surely as one waiting behind it.
            const std::size_t cost = keptFor(frame);
            owe(cost);
            writes.leave(finishing(std::move(frame), cost));
            break;
        }
        case ControlFrame::Outgoing::Progress::failed:
            failWrites();
            writes.leave();
            break;
        }
    }

    // Sends the rest of `frame` on the queue's thread, waiting for room. Made only for a frame that
    // could not leave at once, so a reply the socket takes whole costs no allocation for it. `cost`:
    // what it is counted as keeping, given back once it has left (or can leave no more): the frame
    // being sent is held until then as much as those behind it.
    SerialQueue::Job finishing(ControlFrame::Outgoing frame, std::size_t cost) {
        return [self = shared_from_this(), frame = std::make_shared<ControlFrame::Outgoing>(std::move(frame)),
                cost] {
            if (!self->writeFailed.load() &&
                frame->send(self->descriptor, true) != ControlFrame::Outgoing::Progress::done) {
                self->failWrites();
            }
            // The frame's buffers go before its count does, so that what is counted never falls short.
            *frame = ControlFrame::Outgoing{};
            self->repay(cost);
        };
    }

    // What a frame waiting on the queue keeps: its buffers as allocated, and the queue's job, the
    // frame's own record and their allocations, which for a small reply weigh as much as its text.
    static constexpr std::size_t queuedFrameKeeping = 256;
    static std::size_t keptFor(const ControlFrame::Outgoing& frame) {
        return frame.head.capacity() + frame.binary.capacity() + queuedFrameKeeping;
    }
    // What a call in flight is counted as keeping before its reply is queued: its request, a share of
    // the cap that lets every call a connection may run start while nothing waits to be sent, and the
    // pictures its reply will hold as the core foresees them (a batch of screenshots is a small
    // request for a reply of megabytes).
    static constexpr std::size_t callShare = maxWaitingReplyBytes / (2 * maxCallsInFlight);
    // Past any reply a client can take, and small enough that every call in flight adds up.
    static constexpr std::size_t maxForeseen = std::size_t(1) << 40;
    static std::size_t keptFor(std::string_view request, std::size_t foreseen) {
        return request.size() + callShare + std::min(foreseen, maxForeseen);
    }

    void owe(std::size_t bytes) {
        const std::size_t before = owed.fetch_add(bytes);
        if (before < maxWaitingReplyBytes && before + bytes >= maxWaitingReplyBytes) {
            reckonRoom();
        }
    }
    void repay(std::size_t bytes) {
        const std::size_t before = owed.fetch_sub(bytes);
        if (before > resumeLevel && before - bytes <= resumeLevel) {
            reckonRoom();
        }
    }

    // Sets `full` from the count as it is now, after it crossed a level or the connection stopped
    // writing; a reader waiting for room is woken once there is. Between the levels it stays as it was.
    void reckonRoom() {
        bool freed = false;
        {
            std::lock_guard lock(roomLock);
            const std::size_t now = owed.load();
            const bool room = writeFailed.load() || closing.load() || now <= resumeLevel;
            if (room || now >= maxWaitingReplyBytes) {
                freed = room && full.load();
                full.store(!room);
            }
        }
        if (freed) {
            roomMade.notify_all();
        }
    }

    // Nothing more goes out; shutting down also ends the client thread's read.
    void failWrites() {
        writeFailed.store(true);
        ::shutdown(descriptor, SHUT_RDWR);
        reckonRoom();
    }

    void shutDown(int how) {
        std::lock_guard lock(closeLock);
        if (!closed) {
            ::shutdown(descriptor, how);
        }
    }

    // A call's place among those in flight, carried by its coroutine from before it is made: freed
    // once, by the call's answer, or else by the coroutine's end however it comes (its executor
    // stopped before it ran or while it waited), so `finish` never waits for a call that is gone.
    // It carries what the call was counted as keeping (`owe`) from its hand-over, given back as the
    // reply, counted for itself, is queued.
    class Place {
    public:
        Place(std::shared_ptr<State> state, std::size_t kept) : state_(std::move(state)), kept_(kept) { }
        Place(Place&& other) noexcept = default;
        Place& operator=(Place&&) = delete;
        ~Place() {
            if (state_) {
                state_->complete(std::nullopt, kept_);
            }
        }
        State& state() const { return *state_; }
        // Frees the place and queues the reply, if there is one.
        void answer(std::optional<std::pair<std::string, std::string>> frame) {
            auto state = std::move(state_);
            state->complete(std::move(frame), kept_);
        }

    private:
        std::shared_ptr<State> state_;
        std::size_t kept_;
    };

    // Ends a call: frees its place and queues its reply in one step under the lock, so that a
    // client that has its reply can start another call at once, and `finish` (which waits for the
    // lock to show no calls) always closes behind the reply. What the call was counted as keeping
    // goes once its reply counts for itself.
    void complete(std::optional<std::pair<std::string, std::string>> frame, std::size_t kept) {
        std::lock_guard lock(inFlightLock);
        --inFlight;
        if (frame) {
            write(std::move(frame->first), std::move(frame->second));
        }
        repay(kept);
        if (inFlight == 0) {
            callsEnded.notify_all();
            if (closing.load()) {
                shutDown(SHUT_RD); // the last call of a closing server: what came after it is refused
            }
        }
    }

    // One call as the reader hands it over.
    struct Call {
        Place place;
        std::optional<JSONValue> id;
        std::string method;
        std::optional<JSONValue> params;
        Clock::TimePoint receipt;
    };

    // A runner that has served its call and waits for the next one of this connection. Starting a
    // coroutine for each call (its frames, the spawn's own steps through the executor, the step back
    // its completion takes) costs several times the call itself on a reply that answers at once, so
    // each connection keeps the runners its busiest moment needed and hands a new call to an idle
    // one, which resumes where the handing-over thread is: the reader puts the call straight into
    // the runner's own frame, then resumes it.
    struct Runner {
        boost::asio::any_completion_handler<void()> resume;
        std::optional<Call>* call;
    };
    std::vector<Runner> idle; // under inFlightLock

    // Runs the calls handed to it, one after the other, beginning with `first`, each answered as
    // soon as the core is done with it. The calls are served in this coroutine's own frame: a
    // coroutine of their own would cost each call a frame more.
    static boost::asio::awaitable<void> run(std::shared_ptr<State> state, Call first) {
        std::optional<Call> call(std::move(first));
        for (;;) {
            // `call` holds the next call whenever the runner resumes.
            {
                // Everything of this call goes before the runner waits for the next one.
                ControlMeter meter;
                meter.addQueued(state->clock.now() - call->receipt);
                std::optional<ControlReply> reply;
                std::exception_ptr failure;
                try {
                    reply = co_await state->core->handle(state->client.load(), std::move(call->method),
                                                         std::move(call->params), meter,
                                                         CallContext(state->stopping.get_token()));
                } catch (...) {
                    failure = std::current_exception();
                }
                call->place.answer(replyTo(*call, meter, reply, failure));
                call.reset();
            }
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
                [&](auto resume) {
                    state->park(Runner{std::move(resume), &call});
                },
                boost::asio::use_awaitable);
        }
    }

    // The frame that answers `call`, none for a notification.
    static std::optional<std::pair<std::string, std::string>> replyTo(Call& call, const ControlMeter& meter,
                                                                      std::optional<ControlReply>& reply,
                                                                      const std::exception_ptr& failure) {
        if (!call.id) {
            return std::nullopt; // a notification is never answered
        }
        State& state = call.place.state();
        ReplyTiming timing{roundedMicroseconds(meter.queued()), roundedMicroseconds(meter.device()),
                           roundedMicroseconds(state.clock.now() - call.receipt)};
        if (reply) {
            return std::pair(replyFrame(*call.id, "result", reply->json, timing), std::move(reply->binary));
        }
        if (state.quitting.load() && isCancellation(failure)) {
            // Its stop was the app's quit: the client is told so, as a call that came later is.
            ControlError quit = ControlError::unavailable(std::string(quittingMessage));
            return std::pair(
                replyFrame(*call.id, "error", controlErrorJSON(std::make_exception_ptr(quit)), timing),
                std::string());
        }
        return std::pair(replyFrame(*call.id, "error", controlErrorJSON(failure), timing), std::string());
    }

    // Keeps `runner` for the next call; a runner parked once the connection is ending is dropped,
    // and with it its coroutine.
    void park(Runner runner) {
        std::unique_lock lock(inFlightLock);
        if (ending) {
            lock.unlock();
            return;
        }
        idle.push_back(std::move(runner));
    }
};

ControlConnection::ControlConnection(int descriptor, std::shared_ptr<ControlCoreInterface> core,
                                     Executor calls, Clock& clock)
    : state_(std::make_shared<State>(descriptor, std::move(core), std::move(calls), clock)),
      full_(&state_->full) { }

ControlConnection::~ControlConnection() {
    bool closed = false;
    {
        std::lock_guard lock(state_->closeLock);
        closed = state_->closed;
    }
    if (!closed) {
        // Never finished (the client was never registered): no call may write to the descriptor
        // once it is closed, since its number can be reused at once.
        endCalls();
        close();
    }
}

void ControlConnection::endCalls() {
    // Outside the lock: a call's stop callback may end that call at once, and its end takes the lock.
    state_->stopping.request_stop();
    std::vector<State::Runner> idle;
    {
        std::unique_lock lock(state_->inFlightLock);
        state_->callsEnded.wait(lock, [&] { return state_->inFlight == 0; });
        state_->ending = true;
        idle.swap(state_->idle);
    }
    // Dropped outside the lock: each hands the end of its coroutine to its executor.
}

void ControlConnection::close() {
    state_->writes.sync([&] {
        std::lock_guard lock(state_->closeLock);
        ::close(state_->descriptor);
        state_->closed = true;
    });
}

void ControlConnection::setClient(ControlClientID client) {
    state_->client.store(client);
}

ControlClientID ControlConnection::client() const {
    return state_->client.load();
}

bool ControlConnection::take(std::string_view json, Clock::TimePoint receipt) {
    // The request's members are taken as they are read, without building the request as an object.
    RequestMembers request; // left empty by JSON that is no object: no request, and no id to answer
    try {
        RequestReader(json).read(request);
    } catch (const JSONParseError&) {
        state_->write(replyFrame(nullptr, "error", protocolError(-32700, "Not JSON."), std::nullopt));
        return false;
    }
    auto& [version, method, callID, params] = request;
    bool isRequest =
        version && version->asString() && *version->asString() == "2.0" && method && method->asString();
    if (!isRequest) {
        state_->write(replyFrame(callID ? *callID : JSONValue(), "error",
                                 protocolError(-32600, "Not a JSON-RPC 2.0 request."), std::nullopt));
        return true;
    }
    std::string methodName = std::move(*method->asString());
    const std::size_t kept =
        State::keptFor(json, state_->core->foreseenReplyBytes(state_->client.load(), methodName, params));

    std::optional<State::Runner> runner;
    enum class Refusal : std::uint8_t { none, quitting, busy } refusal = Refusal::none;
    {
        std::lock_guard lock(state_->inFlightLock);
        if (state_->quitting.load()) {
            refusal = Refusal::quitting;
        } else if (state_->inFlight >= maxCallsInFlight) {
            refusal = Refusal::busy;
        } else {
            ++state_->inFlight;
            state_->owe(kept);
            if (!state_->idle.empty()) {
                runner.emplace(std::move(state_->idle.back()));
                state_->idle.pop_back();
            }
        }
    }
    if (refusal != Refusal::none) {
        // Refused before it runs: answered without timing, and a notification not at all.
        if (callID) {
            ControlError error = refusal == Refusal::quitting
                                     ? ControlError::unavailable(std::string(quittingMessage))
                                     : ControlError::busy("Too many calls in progress on this connection.");
            state_->write(replyFrame(std::move(*callID), "error",
                                     controlErrorJSON(std::make_exception_ptr(std::move(error))),
                                     std::nullopt));
        }
        return true;
    }
    // Started here, on the reader's thread, outside the lock (a call that ends without waiting
    // completes at once, taking the lock again): an idle runner resumes here, and a new one starts
    // here as `calls` runs work handed to it from the reader's thread in place, so a call that
    // answers at once answers before the reader reads on, and one that waits goes on on the calls
    // pool without holding up the reads.
    State::Call call{State::Place(state_, kept), std::move(callID), std::move(methodName), std::move(params),
                     receipt};
    if (runner) {
        runner->call->emplace(std::move(call));
        std::move(runner->resume)();
    } else {
        boost::asio::co_spawn(state_->calls, State::run(state_, std::move(call)), boost::asio::detached);
    }
    return true;
}

void ControlConnection::waitForRoom() const {
    State& state = *state_;
    std::unique_lock lock(state.roomLock);
    state.roomMade.wait(lock, [&] { return !state.full.load(); });
}

void ControlConnection::refuseCalls() {
    {
        std::lock_guard lock(state_->inFlightLock);
        state_->quitting.store(true);
    }
    // Outside the lock: a call's stop callback may end that call at once, and its end takes the lock.
    state_->stopping.request_stop();
}

void ControlConnection::quit() {
    {
        std::lock_guard lock(state_->inFlightLock);
        state_->quitting.store(true);
        state_->closing.store(true);
        if (state_->inFlight == 0) {
            state_->shutDown(SHUT_RD);
        }
    }
    // Outside the lock: a call's stop callback may end that call at once, and its end takes the lock.
    state_->stopping.request_stop();
    state_->reckonRoom();
}

void ControlConnection::abort() {
    state_->shutDown(SHUT_RDWR);
}

void ControlConnection::finish() {
    endCalls();

    try {
        submitTo(state_->calls, state_->core->removeClient(state_->client.load())).get();
    } catch (...) {
        // removing a client never fails; nothing is left to do for it here either way
    }
    close();
}

} // namespace obrisk
