#include "Platform/Discovery/AdvertBrowser.h"

#include "Platform/Discovery/AdvertTable.h"

#include "Runtime/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <net/if.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace obrisk {

AdvertBrowser::~AdvertBrowser() = default;

namespace avahiBrowserDetail {

// Each "key=value" of a TXT record; an item that is no pair is passed over.
ServiceAdvert::Txt readTxt(AvahiStringList* txt) {
    ServiceAdvert::Txt read;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) {
            continue;
        }
        read.emplace(key, value != nullptr ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return read;
}

// One browse result: the same instance can be seen on several interfaces and protocols, each resolved
// on its own.
AdvertKey keyOf(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* domain) {
    return AdvertKey{.interface = interface, .protocol = protocol, .name = name, .domain = domain};
}

class AvahiAdvertBrowser final : public AdvertBrowser {
public:
    explicit AvahiAdvertBrowser(std::string serviceType) : type_(std::move(serviceType)) { }

    ~AvahiAdvertBrowser() override {
        if (poll_ == nullptr) {
            return;
        }
        // Stopping joins the poll thread, so no callback runs while the objects go.
        avahi_threaded_poll_stop(poll_);
        dropBrowsing();
        if (report_ != nullptr) {
            avahi_threaded_poll_get(poll_)->timeout_free(report_);
        }
        if (client_ != nullptr) {
            avahi_client_free(client_);
        }
        avahi_threaded_poll_free(poll_);
    }

    void start(Handlers handlers) override {
        if (poll_ != nullptr) {
            return;
        }
        handlers_ = std::move(handlers);
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            log_.error("cannot make the discovery thread");
            return;
        }
        int error = 0;
        avahi_threaded_poll_lock(poll_);
        // Without the flag, a missing daemon fails the client for good; with it, the client waits and
        // connects when the daemon appears.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &clientChanged, this,
                                   &error);
        avahi_threaded_poll_unlock(poll_);
        if (client_ == nullptr) {
            log_.error("cannot reach service discovery: {}", avahi_strerror(error));
            return;
        }
        avahi_threaded_poll_start(poll_);
    }

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiAdvertBrowser*>(context);
        if (self->client_ == nullptr) {
            // Called from inside avahi_client_new, before it returned.
            self->client_ = client;
        }
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->browse();
            break;
        case AVAHI_CLIENT_FAILURE:
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away: what it found is gone with it.
            self->dropBrowsing();
            self->changed();
            break;
        default:
            break;
        }
    }

    void browse() {
        if (browser_ != nullptr) {
            return;
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                             nullptr, AvahiLookupFlags(0), &browsed, this);
        if (browser_ == nullptr) {
            log_.error("cannot browse {}: {}", type_, avahi_strerror(avahi_client_errno(client_)));
            return;
        }
        if (handlers_.ready) {
            handlers_.ready();
        }
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiAdvertBrowser*>(context);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            AdvertKey key = keyOf(interface, protocol, name, domain);
            if (self->entries_.contains(key)) {
                return;
            }
            if (!self->entries_.hasRoom()) {
                self->changed(); // logs what was passed over
                return;
            }
            // A resolver stays open and reports again when the advert's TXT record or address changes.
            AvahiServiceResolver* resolver =
                avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                           AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &resolved, self);
            if (resolver != nullptr) {
                self->entries_.add(std::move(key), resolver);
            }
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            if (auto resolver = self->entries_.remove(keyOf(interface, protocol, name, domain))) {
                avahi_service_resolver_free(*resolver);
                self->changed();
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            self->log_.error("browsing failed: {}", avahi_strerror(avahi_client_errno(self->client_)));
            break;
        default:
            break;
        }
    }

    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char*, const char* domain,
                         const char*, const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiAdvertBrowser*>(context);
        const AdvertKey key = keyOf(interface, protocol, name, domain);
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
            // Unresolvable for now; the resolver keeps trying and reports when it can.
            self->entries_.resolve(key, std::nullopt);
            self->changed();
            return;
        }
        ServiceAdvert advert;
        advert.service = name;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        advert.address = text;
        advert.port = port;
        char interfaceName[IF_NAMESIZE] = {};
        if (interface >= 0 && if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr) {
            advert.interface = interfaceName;
        }
        advert.txt = readTxt(txt);
        self->entries_.resolve(key, std::move(advert));
        self->changed();
    }

    // After any change of the table: the first change after a quiet spell is reported at once (a
    // phone that appears is what a person waits for), and what follows within reportDelay of a
    // report goes out together once that much has passed, however many changes come in between.
    void changed() {
        if (const std::size_t passed = entries_.takePassedOver(); passed > 0 && !full_) {
            full_ = true;
            log_.notice("more than {} {} services announced; the rest are passed over", serviceLimit, type_);
        } else if (entries_.size() < serviceLimit) {
            full_ = false;
        }
        if (!entries_.reportDue() || reportArmed_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!lastReport_ || now - *lastReport_ >= reportDelay) {
            report();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*lastReport_ + reportDelay - now);
        timeval when{};
        avahi_elapse_time(&when, static_cast<unsigned>(wait.count()), 0);
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        if (report_ == nullptr) {
            report_ = api->timeout_new(api, &when, &reportNow, this);
        } else {
            api->timeout_update(report_, &when);
        }
        reportArmed_ = report_ != nullptr;
        if (!reportArmed_) {
            report(); // no timer to wait on: late is worse than twice
        }
    }

    void report() {
        lastReport_ = std::chrono::steady_clock::now();
        auto all = entries_.takeReport();
        if (all && handlers_.adverts) {
            handlers_.adverts(std::move(*all));
        }
    }

    static void reportNow(AvahiTimeout*, void* context) {
        auto* self = static_cast<AvahiAdvertBrowser*>(context);
        self->reportArmed_ = false;
        self->report();
    }

    void dropBrowsing() {
        entries_.clear([](AvahiServiceResolver*& resolver) { avahi_service_resolver_free(resolver); });
        if (browser_ != nullptr) {
            avahi_service_browser_free(browser_);
            browser_ = nullptr;
        }
    }

    Logger log_{"discovery"};
    std::string type_;
    Handlers handlers_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    // Touched only on the poll thread (or with it stopped).
    AdvertTable<AvahiServiceResolver*> entries_{serviceLimit};
    AvahiTimeout* report_ = nullptr;
    bool reportArmed_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
    bool full_ = false; // said once per time the table filled up
};

} // namespace avahiBrowserDetail

std::optional<ServiceAdvert::Txt> AdvertBrowser::txtFromWire(std::span<const std::uint8_t> record) {
    AvahiStringList* list = nullptr;
    if (avahi_string_list_parse(record.data(), record.size(), &list) != 0) {
        return std::nullopt;
    }
    auto read = avahiBrowserDetail::readTxt(list);
    avahi_string_list_free(list);
    return read;
}

std::unique_ptr<AdvertBrowser> AdvertBrowser::avahi(std::string serviceType) {
    return std::make_unique<avahiBrowserDetail::AvahiAdvertBrowser>(std::move(serviceType));
}

} // namespace obrisk
