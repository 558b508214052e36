/*
 * Keeps the two journals up to date and matches network events to the journal entry of their
 * request. The awaitable methods wrap their work in a small coroutine and hand it to the inherited
 * run; recordNow does the matching. A started event appends an entry and stores its sequence in
 * loading_ under the request id; later events look that id up, fill the entry in and, at the end,
 * drop the id.
 */
#include "Devices/Web/WebPageRecorder.h"

namespace obrisk {

namespace asio = boost::asio;

namespace webPageRecorderDetail {
asio::awaitable<void> appendOn(WebPageRecorder* recorder, ControlWebConsoleEntry entry) {
    recorder->appendConsoleNow(std::move(entry));
    co_return;
}
asio::awaitable<void> recordOn(WebPageRecorder* recorder, CDPEvents::Network event) {
    recorder->recordNow(event);
    co_return;
}
// Takes a pointer so that the journal is copied when the coroutine body runs, not when the
// awaitable is made.
template <class Entry>
asio::awaitable<WebJournal<Entry>> copyOf(const WebJournal<Entry>* journal) {
    co_return *journal;
}
} // namespace webPageRecorderDetail

asio::awaitable<void> WebPageRecorder::appendConsole(ControlWebConsoleEntry entry) {
    return run(webPageRecorderDetail::appendOn(this, std::move(entry)));
}

asio::awaitable<void> WebPageRecorder::record(CDPEvents::Network event) {
    return run(webPageRecorderDetail::recordOn(this, std::move(event)));
}

asio::awaitable<WebJournal<ControlWebConsoleEntry>> WebPageRecorder::consoleCopy() const {
    return run(webPageRecorderDetail::copyOf(&console_));
}

asio::awaitable<WebJournal<ControlWebRequest>> WebPageRecorder::requestsCopy() const {
    return run(webPageRecorderDetail::copyOf(&requests_));
}

void WebPageRecorder::recordNow(const CDPEvents::Network& event) {
    if (const auto* started = std::get_if<CDPEvents::Started>(&event)) {
        if (const auto found = loading_.find(started->id); found != loading_.end()) {
            // The same request id again: a redirect ended the earlier leg.
            if (auto* earlier = requests_.find(found->second.sequence)) {
                // Without a redirect status the entry keeps the one it had. Event times are in
                // seconds: a leg begun at 12.5 and redirected at 12.75 took 250 milliseconds.
                earlier->status = started->redirect ? started->redirect : earlier->status;
                earlier->milliseconds = (started->at - found->second.started) * 1000;
            }
        }
        const auto sequence = requests_.append(started->request);
        // Replacing the whole value also resets the body length and byte counts, so the new leg
        // doesn't inherit them.
        loading_.insert_or_assign(started->id, Loading{.sequence = sequence, .started = started->at});
        if (loading_.size() > loadingCapacity) {
            // The map is sorted by id, which says nothing of age, so the lowest sequence is
            // searched for.
            auto oldest = loading_.begin();
            for (auto it = loading_.begin(); it != loading_.end(); ++it) {
                oldest = it->second.sequence < oldest->second.sequence ? it : oldest;
            }
            loading_.erase(oldest);
        }
        return;
    }
    const auto finish = [&](std::map<std::string, Loading>::iterator found, double at, const auto& fill) {
        // Copied because the erase destroys the value while its sequence and start time are still
        // needed.
        const Loading loading = found->second;
        loading_.erase(found);
        if (auto* record = requests_.find(loading.sequence)) {
            fill(*record);
            record->milliseconds = (at - loading.started) * 1000;
        }
    };
    // The whole announced body is in: the request is done, its bytes the head's and the body's.
    const auto finishWhenWhole = [&](std::map<std::string, Loading>::iterator found, double at) {
        const Loading& loading = found->second;
        if (loading.bodyLength && loading.received >= *loading.bodyLength) {
            // Summed before finish erases what loading refers to. A 300-byte head and an announced
            // body of 1200, arriving as 700 and 500, end with 1500 bytes.
            const std::int64_t bytes = loading.headBytes + loading.received;
            finish(found, at, [bytes](ControlWebRequest& record) { record.bytes = bytes; });
        }
    };
    if (const auto* response = std::get_if<CDPEvents::Response>(&event)) {
        const auto found = loading_.find(response->id);
        if (found == loading_.end()) {
            return;
        }
        if (auto* record = requests_.find(found->second.sequence)) {
            record->status = response->status;
            record->mimeType = response->mimeType;
            record->type = response->type ? response->type : record->type;
        }
        found->second.bodyLength = response->bodyLength;
        found->second.headBytes = response->headBytes;
        // Body bytes counted before the answer came are included, and an announced length of 0
        // finishes the request here.
        finishWhenWhole(found, response->at);
        return;
    }
    if (const auto* received = std::get_if<CDPEvents::Received>(&event)) {
        const auto found = loading_.find(received->id);
        if (found != loading_.end()) {
            found->second.received += received->bytes;
            finishWhenWhole(found, received->at);
        }
        return;
    }
    if (const auto* finished = std::get_if<CDPEvents::Finished>(&event)) {
        // An id already finished by its byte count is gone from loading_, so a later finished
        // event changes nothing.
        if (const auto found = loading_.find(finished->id); found != loading_.end()) {
            finish(found, finished->at, [&](ControlWebRequest& record) { record.bytes = finished->bytes; });
        }
    } else if (const auto* failed = std::get_if<CDPEvents::Failed>(&event)) {
        if (const auto found = loading_.find(failed->id); found != loading_.end()) {
            finish(found, failed->at, [&](ControlWebRequest& record) { record.failure = failed->reason; });
        }
    }
}

} // namespace obrisk
