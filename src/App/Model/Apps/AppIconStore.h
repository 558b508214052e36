#pragma once

// The decoded icons of the apps listed for the shown device. Each listing hands the store the
// whole app list; the store asks the icon service for the apps it has not resolved yet, at most
// three at a time, and publishes each icon as it arrives. Icons of one device are never shown
// against another: a listing for another device empties the store first.
//
//   store.decode = [](const std::string& png) { return QtAppIcon::decode(png); };  // the view layer
//   store.load(apps, platform, main.executor());
//   store.images.observe(...);   // id -> decoded icon
//
// Main thread only. The image type belongs to the view layer; the store holds it opaquely.

#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class AppIconService;

// An icon decoded by the view layer's image decoder.
class DecodedIcon {
public:
    virtual ~DecodedIcon() = default;
};

class AppIconStore {
public:
    using Images = std::map<std::string, std::shared_ptr<const DecodedIcon>>;
    // Bytes to an image, or null when they are not one.
    using Decode = std::function<std::shared_ptr<const DecodedIcon>(const std::string& bytes)>;

    static constexpr std::size_t requestsInFlight = 3;

    // Without a service the store makes the system's own on first use.
    explicit AppIconStore(std::shared_ptr<AppIconService> service = nullptr);
    ~AppIconStore();
    AppIconStore(const AppIconStore&) = delete;
    AppIconStore& operator=(const AppIconStore&) = delete;

    // Decoded icons by app id; every key is also in `resolved`.
    Observable<Images> images;
    // Apps whose icon request ended, with or without an image.
    Observable<std::set<std::string>> resolved;
    // The decoder; without one no bytes make an image.
    Decode decode;

    // Moves the store to `platform` (emptying it when that is another device) and fetches the
    // icons of the listed apps not resolved yet; a fill already running is replaced by one for
    // the pending apps, or left alone when nothing is pending.
    void load(const std::vector<InstalledApp>& apps, const ManagedPlatform& platform,
              const Executor& executor);

private:
    struct Fill;
    boost::asio::awaitable<void> request(std::shared_ptr<Fill> fill, std::stop_token stop);
    void cancelFill();

    std::shared_ptr<AppIconService> service_;
    std::optional<ManagedPlatform> platform_;
    std::shared_ptr<Fill> fill_;
    // Cleared when the store goes, so a worker ending late writes nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
