#include "App/Status/LiveStatus.h"

#include "App/Feedback/DiagnosticText.h"
#include "Runtime/Cancellation.h"

#include <chrono>

namespace obrisk {

using namespace std::chrono_literals;

LiveStatus::LiveStatus(Clock& clock, std::shared_ptr<LiveMetrics> metrics)
    : clock_(clock), metrics_(metrics ? std::move(metrics) : std::make_shared<LiveMetrics>(clock)) { }

LiveStatus::~LiveStatus() {
    *alive_ = false;
}

void LiveStatus::attach(Source source) {
    source_ = std::move(source);
}

double LiveStatus::uptime() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

boost::asio::awaitable<void> LiveStatus::observe(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            sample();
            co_await clock_.sleep(1s, stop);
        }
    } catch (const Cancelled&) { }
}

LiveShown LiveStatus::shown() const {
    return source_.shown ? source_.shown() : LiveShown{};
}

void LiveStatus::sample() {
    sample(source_.shown ? source_.shown() : LiveShown{}, uptime());
}

bool LiveStatus::follow(const LiveShown& shown) {
    if (!shown.selectedID || !shown.session) {
        stream.set({});
        link.set(std::nullopt);
        started.set(std::nullopt);
        owner_ = nullptr;
        counts_.reset();
        history.set({});
        vitals.set({});
        return false;
    }
    const LiveShown::Session& session = *shown.session;
    if (!owner_ || owner_ != session.owner) {
        // Another session is shown: its rates, start and vitals begin again.
        owner_ = session.owner;
        counts_.reset();
        history.set({});
        started.set(session.started);
        vitals.set({});
    }
    stream.set(session.stream);
    link.set(session.link);
    return true;
}

void LiveStatus::sample(const LiveShown& shown, double now) {
    if (!follow(shown)) {
        return;
    }
    FrameHistory next = history.get();
    if (std::optional<long long> frames = shown.session->stream.frames) {
        if (!counts_ || *frames < counts_->count) {
            counts_ = Counts{now, *frames}; // the first count, or the backend counts again from 0
        } else if (now - counts_->time >= shortestSpan) {
            next.append(now, static_cast<double>(*frames - counts_->count) / (now - counts_->time));
            counts_ = Counts{now, *frames};
        }
    }
    next.trim(now);
    history.set(std::move(next));
}

boost::asio::awaitable<void> LiveStatus::readVitals(std::stop_token stop) {
    follow(shown());
    if (!showsLive.get() || !source_.shown) {
        co_return;
    }
    const LiveShown shown = source_.shown();
    if (shown.isTerminating || !shown.selectedID || !shown.kind || !shown.session) {
        co_return;
    }
    const std::string id = *shown.selectedID;
    const double now = uptime();
    if (auto found = slowReads_.find(id);
        found != slowReads_.end() && now - found->second.time < vitalsReuseSeconds) {
        vitals.set(found->second.value);
        co_return;
    }
    if (reading_.contains(id)) {
        co_return;
    }
    reading_.insert(id);
    slowReads_[id] = SlowRead{now, {}};
    std::shared_ptr<bool> alive = alive_;
    DeviceVitals result;
    if (source_.bridge) {
        result = co_await DeviceVitals::read(*shown.kind, shown.deviceID, source_.bridge, stop);
    }
    if (!*alive) {
        co_return;
    }
    slowReads_[id] = SlowRead{uptime(), result};
    reading_.erase(id);
    std::optional<std::string> selected = source_.shown ? source_.shown().selectedID : std::nullopt;
    if (!stop.stop_requested() && showsLive.get() && selected == id) {
        vitals.set(result);
    }
}

std::string LiveStatus::diagnostics() {
    // The rate the panel shows: a reading taken here would span another stretch of time and, on
    // a screen that changes now and then, tell another figure for the same moment.
    follow(shown());
    const LiveShown shown = source_.shown ? source_.shown() : LiveShown{};
    std::optional<std::string> lane;
    if (shown.kind) {
        lane = std::string(rawValue(*shown.kind));
    }
    const FrameHistory frames = history.get();
    std::optional<double> fps;
    if (!frames.points.empty()) {
        fps = frames.points.back().fps;
    }
    return DiagnosticText::build(lane, link.get(), stream.get().codec, fps, recentErrors.get());
}

void LiveStatus::note(const std::optional<std::string>& text, ErrorEntry::Source source) {
    if (!text || text->empty()) {
        return;
    }
    if (source_.log) {
        source_.log->record(source, *text, clock_.wallNow());
    }
    std::string clean = DiagnosticText::scrub(*text);
    std::vector<std::string> notes = recentErrors.get();
    if (!notes.empty() && notes.back() == clean) {
        return;
    }
    notes.push_back(std::move(clean));
    if (notes.size() > keptNotes) {
        notes.erase(notes.begin(), notes.end() - static_cast<std::ptrdiff_t>(keptNotes));
    }
    recentErrors.set(std::move(notes));
}

} // namespace obrisk
