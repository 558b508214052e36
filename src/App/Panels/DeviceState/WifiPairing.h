#pragma once

// The Android half of the Wi-Fi pairing sheet: the address and code the phone shows, the pairing
// through the debug bridge, and the line that reports how it went. Pair is offered while both
// fields hold text and no pairing runs; the texts are trimmed of spaces and tabs (not line ends)
// before they are used, and the bridge's own checks refuse anything that is not an IPv4 address
// with a port and a run of digits, before anything runs. A pairing that is under way when the sheet
// closes still finishes, and still reports a success.
//
//   auto form = std::make_shared<WifiPairing>(main, [&](auto address, auto code) {
//       return links.pair(address, code);
//   }, [&] { model.refreshSoon(); });
//   form->address.set("192.168.1.7:37099"); form->code.set("123456");
//   if (form->canPair()) form->pair();
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Executors.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class WifiPairing : public std::enable_shared_from_this<WifiPairing> {
public:
    // Pairs through the bridge and gives its answer; throws with the text the person reads.
    using Pair = std::function<boost::asio::awaitable<std::string>(std::string address, std::string code)>;

    static constexpr std::string_view pairTitle = "Pair over Wi-Fi";
    static constexpr std::string_view androidTitle = "Android phones";
    static constexpr std::string_view instruction = "On the phone, open Settings \u2192 Developer options "
                                                    "\u2192 Wireless debugging \u2192 Pair device with "
                                                    "pairing code.";
    static constexpr std::string_view trustText =
        "Plug in your iPhone or iPad once to pair. Unlock it and tap Trust "
        "if asked. After that it connects over Wi-Fi.";
    static constexpr std::string_view addressPlaceholder = "Address, like 192.168.1.7:37099";
    static constexpr std::string_view codePlaceholder = "Six-digit code";
    static constexpr std::string_view addressLabel = "Wireless pairing address";
    static constexpr std::string_view codeLabel = "Wireless pairing code";
    static constexpr std::string_view pairedHint =
        " Turn Wireless debugging on if it is off; the phone appears here once adb finds it.";

    WifiPairing(Executor main, Pair pair, std::function<void()> onPaired = {});

    Observable<std::string> address{""};
    Observable<std::string> code{""};
    Observable<bool> working{false};
    Observable<std::optional<std::string>> message{std::nullopt};
    Observable<bool> failed{false};

    // The Android form's heading: "Android phones" under iPhone guides, else "Pair over Wi-Fi".
    static std::string_view heading(bool hasPhones) { return hasPhones ? androidTitle : pairTitle; }

    // Both raw texts hold something (spaces count) and no pairing runs.
    bool canPair() const;
    // Starts a pairing on the main executor when one may start; the old message stays until the
    // answer arrives.
    void pair();

private:
    // Holds the form: a closed sheet does not cut the pairing short.
    static boost::asio::awaitable<void> run(std::shared_ptr<WifiPairing> self, std::string address,
                                            std::string code);

    Executor main_;
    Pair pair_;
    std::function<void()> onPaired_;
};

} // namespace obrisk
