#pragma once

// The Android controller's named utilities and named key presses: asking the person for help,
// building and running an app, reconnecting the mirrored stream, clearing a test location, opening a
// settings page and the system gestures.
//
//   AndroidUtilityCalls utilities{work, shell, keys, hooks};
//   JSONValue done = co_await utilities.utility("device_open_settings", {{"page", "wifi"}});
//   co_await utilities.pressNamed("mute", {});
//
// The reconnect does not go through the work's admission (it must work while the stream is
// suspended); the person request and the build hand the call on unchanged; the others are admitted
// device calls. Each but the reconnect and the location's clearing (a restore, which runs to its end)
// takes the agent's stop down to what it waits on: the person request's alert is taken down, the
// build, the bridge or the key given up, with Cancelled. Unknown names, gestures and keys are
// ControlError unsupported.

#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class AndroidShell;
class ControllerWork;

struct AndroidUtilityCalls {
    static constexpr auto shellLimit = std::chrono::seconds(30);

    // The restart of the backend's mirror: nothing on success, else the failure's text. The backend
    // installs it and may replace it when it reconnects.
    using Restart = std::function<boost::asio::awaitable<std::optional<std::string>>()>;
    class RestartBox {
    public:
        void set(Restart restart) {
            std::lock_guard lock(mutex_);
            restart_ = std::move(restart);
        }
        Restart get() const {
            std::lock_guard lock(mutex_);
            return restart_;
        }

    private:
        mutable std::mutex mutex_;
        Restart restart_;
    };

    struct Hooks {
        // Presses one key through the controller (its own admission).
        std::function<boost::asio::awaitable<void>(ControlKey, std::stop_token)> press;
        // The lane's location restore: nothing, or the failure's text.
        std::function<boost::asio::awaitable<std::optional<std::string>>()> restoreLocation;
        std::shared_ptr<RestartBox> restartMirror;
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> buildRun;
    };

    ControllerWork& work;
    const AndroidShell& shell;
    Hooks hooks;

    static const std::set<std::string, std::less<>>& supportedUtilities();
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token stop = {});
    boost::asio::awaitable<void> pressNamed(std::string name, std::vector<ControlModifier> modifiers,
                                            std::stop_token stop = {});
};

} // namespace obrisk
