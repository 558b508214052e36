/*
 * Joins stored pairing records with adverts heard on the network, so that a phone can be
 * recognised and reached by its UDID. Browse results are parsed where the browser calls back, then
 * posted to the main thread, where they are reduced to one per service and matched against the
 * records. Pairing runs the bridge, saves the record it yields, then loads the records again and
 * matches the last adverts anew. Work that may end after the hub holds a weak reference to a
 * shared cell with the hub's address, which the destructor sets to null.
 */
#include "Devices/iPhone/Wifi/WifiHub.h"

#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/PairingOutput.h"
#include "Devices/iPhone/Wifi/WifiFailure.h"
#include "Devices/iPhone/Wifi/WifiResolver.h"
#include "Platform/SecretStore/LibSecretStore.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>

namespace obrisk {

namespace wifiHubDetail {

const char* const timedOut = "Pairing did not finish in time.\nUnlock the iPhone, keep it connected, answer "
                             "any prompt on it, then try again.";
const char* const closed = "Pairing stopped because the app is closing.";

} // namespace wifiHubDetail

WifiHub::WifiHub(std::shared_ptr<SecretStore> secrets, std::unique_ptr<AdvertBrowser> browser,
                 MainExecutor& main, Executor io, const Tools& tools, Options options)
    : store_(secrets), secrets_(std::move(secrets)), browser_(std::move(browser)), main_(main),
      io_(std::move(io)), tools_(tools), options_(std::move(options)),
      self_(std::make_shared<WifiHub*>(this)) {
    phones.set(store_.all());
}

WifiHub::~WifiHub() {
    *self_ = nullptr;
    // The cell is already null here, so a pairing that resumes because of this stop finds no hub
    // and leaves its state alone.
    pairings_.request_stop();
    // The browser's thread ends before the hub's state goes.
    browser_.reset();
}

std::shared_ptr<SecretStore> WifiHub::desktopSecrets() {
    return std::make_shared<LibSecretStore>(std::string(PairedPhoneStore::secretService));
}

void WifiHub::start() {
    // The flag is never cleared, so the browser is started at most once. A hub without a browser
    // still keeps records and pairs, but hears no adverts.
    if (browsing_ || !browser_) {
        return;
    }
    browsing_ = true;
    // The callbacks capture the cell and the executor instead of `this`, since they can run on the
    // browser's thread while the hub is being destroyed.
    std::weak_ptr<WifiHub*> weak = self_;
    MainExecutor* main = &main_;
    browser_->start({
        .adverts =
            [weak, main](std::vector<ServiceAdvert> adverts) {
                std::vector<WifiBeacon> found;
                // Parsing uses only a static function, so it needs no hub state off the main
                // thread. Adverts without both TXT keys are dropped here.
                for (const ServiceAdvert& advert : adverts) {
                    if (auto beacon = WifiHub::beacon(advert)) {
                        found.push_back(std::move(*beacon));
                    }
                }
                main->post([weak, found = std::move(found)]() mutable {
                    // Both tests are needed: the lock fails once the cell is freed, and the
                    // pointer is null from the start of the destructor.
                    if (const auto self = weak.lock(); self && *self != nullptr) {
                        (*self)->apply(std::move(found));
                    }
                });
            },
        // Nothing here asks the person for the local network: a browser that runs may use it.
        .ready =
            [weak, main] {
                main->post([weak] {
                    if (const auto self = weak.lock(); self && *self != nullptr) {
                        (*self)->permission.set(LocalNetworkState::allowed);
                    }
                });
            },
    });
}

bool WifiHub::isPaired(std::string_view udid) const {
    const auto records = phones.get();
    return std::any_of(records.begin(), records.end(),
                       [&](const PairedPhone& phone) { return phone.udid == udid; });
}

bool WifiHub::isReachable(std::string_view udid) const {
    return beacons.get().contains(std::string(udid));
}

std::optional<WifiBeacon> WifiHub::beacon(const ServiceAdvert& advert) {
    const auto identifier = advert.txt.find("identifier");
    const auto tag = advert.txt.find("authTag");
    if (identifier == advert.txt.end() || tag == advert.txt.end()) {
        return std::nullopt;
    }
    return WifiBeacon{
        .service = advert.service,
        .identifier = identifier->second,
        .authTag = tag->second,
        .endpoint =
            WifiEndpoint{.address = advert.address, .port = advert.port, .interface = advert.interface},
    };
}

std::map<std::string, WifiBeacon> WifiHub::match(const std::vector<WifiBeacon>& adverts,
                                                 const std::vector<PairedPhone>& records) {
    std::map<std::string, WifiBeacon> matched;
    for (const WifiBeacon& advert : adverts) {
        for (const PairedPhone& phone : records) {
            if (AuthTag::matches(phone.irk, advert.identifier, advert.authTag)) {
                matched.insert_or_assign(phone.udid, advert);
                // Ends only the search through the records; the next advert is still compared.
                break;
            }
        }
    }
    return matched;
}

void WifiHub::apply(std::vector<WifiBeacon> adverts) {
    // Service names are made unique with the newest advert taking the old one's place: A, B, A'
    // becomes A', B. The order matters, because matching lets a later advert win.
    std::vector<WifiBeacon> unique;
    for (WifiBeacon& advert : adverts) {
        const auto same = std::find_if(unique.begin(), unique.end(), [&](const WifiBeacon& kept) {
            return kept.service == advert.service;
        });
        if (same != unique.end()) {
            *same = std::move(advert);
        } else {
            unique.push_back(std::move(advert));
        }
    }
    // Unmatched adverts are kept too, so a phone paired later can be recognised without a new
    // browse result.
    rawBeacons_ = std::move(unique);
    beacons.set(match(rawBeacons_, phones.get()));
}

void WifiHub::reload() {
    // The records must be set first, as the matching below reads them back.
    phones.set(store_.all());
    beacons.set(match(rawBeacons_, phones.get()));
}

std::map<std::string, std::string> WifiHub::reachablePhones() {
    const auto records = phones.get();
    // With no records there is nothing to recognise, so browsing is not started. The call that
    // does start it can still return an empty map, since adverts arrive later through the main
    // executor.
    if (!records.empty()) {
        start();
    }
    const auto seen = beacons.get();
    std::map<std::string, std::string> names;
    for (const PairedPhone& phone : records) {
        if (seen.contains(phone.udid)) {
            names.insert_or_assign(phone.udid, phone.name);
        }
    }
    return names;
}

boost::asio::awaitable<std::optional<WifiRoute>> WifiHub::route(std::string udid) {
    // A copy that lives in the coroutine's frame. `record` points into it and is read after the
    // await, when `phones` may hold other records.
    const auto records = phones.get();
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const PairedPhone& phone) { return phone.udid == udid; });
    if (record == records.end()) {
        co_return std::nullopt;
    }
    const auto seen = beacons.get();
    const auto advert = seen.find(udid);
    if (advert == seen.end() || !advert->second.endpoint) {
        co_return std::nullopt;
    }
    // The last use of hub members: everything after this await comes from local copies.
    const auto resolved =
        co_await WifiResolver::resolve(io_, *advert->second.endpoint, options_.resolveTimeout);
    if (!resolved) {
        co_return std::nullopt;
    }
    co_return WifiRoute{.host = resolved->first,
                        .port = resolved->second,
                        .hostName = record->hostName,
                        .record = record->record};
}

boost::asio::awaitable<void> WifiHub::pair(std::string udid, std::string name) {
    const auto bridge = options_.bridge ? options_.bridge() : std::nullopt;
    if (!bridge) {
        throw WifiFailure(WifiFailure::Case::bridgeMissing);
    }
    // A pairing can outlast the hub (the app quits while the bridge waits on the phone): the hub's
    // end stops the bridge, and nothing of the hub is touched after the run unless it is still here.
    const std::weak_ptr<WifiHub*> alive = self_;
    // Taken before the run, to tell a run stopped at the time limit from one that was ended
    // earlier.
    const Clock::TimePoint started = tools_.clock().now();
    std::string output;
    std::exception_ptr failed;
    // The exception is kept rather than handled at once, because sorting it needs the clock and
    // the options, which belong to a hub that may be gone.
    try {
        output = co_await tools_.run(*bridge, {"--pair-wifi", "--udid", udid}, options_.pairTimeout,
                                     std::nullopt, pairings_.get_token());
    } catch (...) {
        failed = std::current_exception();
    }
    // Comes before any use of a member after the run, whether the run succeeded or failed.
    if (const auto self = alive.lock(); !self || *self == nullptr) {
        throw WifiFailure::other(wifiHubDetail::closed);
    }
    if (failed) {
        // Only a tool failure is turned into a pairing failure; other exceptions leave as they
        // are. With the default limit of 100 seconds, a bridge ended by a signal after 100 seconds
        // gives the time-out text, while one ended after 40 has its output sorted by phrase.
        try {
            std::rethrow_exception(failed);
        } catch (const Tools::Failure& failure) {
            // Stopped at the limit, its partial output would read as whatever it last printed.
            if (failure.wasSignalled() && tools_.clock().now() - started >= options_.pairTimeout) {
                throw WifiFailure::other(wifiHubDetail::timedOut);
            }
            throw WifiFailure::fromBridge(failure.output());
        }
    }
    const PairedPhone phone = PairingOutput::parse(output, udid, name, tools_.clock().wallNow());
    // Saved before the reload, which reads the records from the store; a refused save leaves
    // `phones` unchanged.
    if (!store_.save(phone)) {
        throw WifiFailure(WifiFailure::Case::storage);
    }
    // Matches the new record against adverts already heard. Starting afterwards covers a first
    // pairing, when nothing had begun browsing.
    reload();
    start();
}

void WifiHub::askToForget(std::string_view udid) {
    const auto records = phones.get();
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const PairedPhone& phone) { return phone.udid == udid; });
    // Holds a copy of the record. An unknown UDID clears a question that was still open.
    forgetting.set(record != records.end() ? std::optional<PairedPhone>(*record) : std::nullopt);
}

void WifiHub::cancelForget() {
    forgetting.set(std::nullopt);
}

bool WifiHub::confirmForget() {
    const auto record = forgetting.get();
    // Cleared before the removal, so the question closes even when the store refuses.
    forgetting.set(std::nullopt);
    if (!record) {
        // Nothing was pending, which counts as success, so a second confirmation does no harm.
        return true;
    }
    if (!store_.remove(record->udid)) {
        return false;
    }
    reload();
    return true;
}

} // namespace obrisk
