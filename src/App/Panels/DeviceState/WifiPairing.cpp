#include "App/Panels/DeviceState/WifiPairing.h"

#include "Devices/Common/ErrorText.h"
#include "Runtime/Actor.h"
#include "Runtime/Text.h"

#include <exception>

namespace obrisk {

WifiPairing::WifiPairing(Executor main, Pair pair, std::function<void()> onPaired)
    : main_(std::move(main)), pair_(std::move(pair)), onPaired_(std::move(onPaired)) { }

bool WifiPairing::canPair() const {
    return !working.get() && !address.get().empty() && !code.get().empty();
}

void WifiPairing::pair() {
    if (!canPair()) {
        return;
    }
    working.set(true);
    spawnDetached(main_,
                  run(shared_from_this(), std::string(text::trim(address.get(), text::blanks)),
                      std::string(text::trim(code.get(), text::blanks))),
                  "wifi-pairing");
}

boost::asio::awaitable<void> WifiPairing::run(std::shared_ptr<WifiPairing> self, std::string address,
                                              std::string code) {
    std::optional<std::string> reply;
    std::exception_ptr failure;
    try {
        reply = co_await self->pair_(std::move(address), std::move(code));
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) {
        self->failed.set(false);
        self->message.set(*reply + std::string(pairedHint));
        if (self->onPaired_) {
            self->onPaired_();
        }
    } else {
        self->failed.set(true);
        self->message.set(errorText(failure));
    }
    self->working.set(false);
}

} // namespace obrisk
