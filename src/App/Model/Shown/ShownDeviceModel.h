#pragma once

// The device on the stage: the person's selection, the shown device's phase, the picture the
// stage shows and its size, the one-line notice (and the lease notice among them), the stale
// claim offered for recovery, the stage's view options, and the show-touches overlay of every
// live picture.
//
//   auto s = model.shown().phase.observe([](const ConnectionPhase& phase) { ... });
//   model.shown().setNotice("Screenshot copied");
//   model.shown().zoom(1.25);             // the picture grows, is remembered and the window refits
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "App/Model/ShownStage.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class Clock;
class ErrorLog;
class LiveStatus;
class MainExecutor;
class ModelPanes;
class Settings;

class ShownDeviceModel final : public ShownStage {
public:
    // What the part works with, handed over by the model that owns it. The stage is made first:
    // every part above it is handed it, and it is handed none of them.
    struct Uses {
        Clock& clock;
        ErrorLog& errorLog;
        LiveStatus& liveStatus;
        MainExecutor& main;
        ModelPanes& panes;
        Settings& settings;
    };

    // A live session's picture as the show-touches overlay sees it.
    struct LivePicture {
        std::string id;
        std::shared_ptr<DeviceSurface> surface;
        bool inWindow = false; // popped out into a window of its own
    };

    // What the stage asks of the parts stacked on it. The coordinator wires each once, after every
    // part is made.
    struct Links {
        // The selection moved from `before`, or the phase became `next`: the panel gates follow.
        std::function<void(const std::optional<std::string>& before)> selectionChanged;
        std::function<void(const ConnectionPhase& next)> phaseChanged;
        // Every live session's picture, in the sessions' order.
        std::function<std::vector<LivePicture>()> livePictures;
        // True once the app quits.
        std::function<bool()> isTerminating;
    };

    template <class T>
    using Field = ModelField<T, ShownDeviceModel>;
    // The window follower fits the stage window to the shown picture and writes pictureSize.
    using Follower = std::function<void(bool animated)>;

    static constexpr double defaultLongEdge = 780;
    static constexpr double smallestLongEdge = 420;
    static constexpr double largestLongEdge = 1400;
    static constexpr std::chrono::seconds leaseNoticeLifetime{45};
    static constexpr std::string_view showsTouchesKey = "showsTouches";
    static constexpr std::string_view longEdgeKey = "phoneLongEdge";

    // Reads the long edge and show-touches settings.
    explicit ShownDeviceModel(Uses uses);
    ~ShownDeviceModel();
    void link(Links links) { links_ = std::move(links); }
    ShownDeviceModel(const ShownDeviceModel&) = delete;
    ShownDeviceModel& operator=(const ShownDeviceModel&) = delete;

    // --- Observed state -------------------------------------------------------------------------
    Field<std::optional<std::string>> selectedID; // the device chosen for the stage
    Field<ConnectionPhase> phase;
    Field<std::optional<std::string>> notice; // the one-line notice on the stage
    Field<std::optional<StaleClaim>> staleClaim;
    Field<bool> showsDevices{true}; // the device list is shown beside the stage
    Field<std::string> deviceSearch;
    Field<bool> showsDeviceFrame{true};
    Field<bool> showsTouches{false};
    Field<std::int64_t> searchFocus{0}; // moves focus to the search field when it changes
    Field<double> phoneLongEdge{defaultLongEdge}; // points
    // The full window's picture fills its centre column (Fit to Screen, and how it starts) rather
    // than keeping phoneLongEdge; a zoom or Actual Size turns it off for this run.
    Field<bool> fillsColumn{true};
    // The long edge the full window draws the device at while it fills the column; none where it
    // is drawn at phoneLongEdge (the compact window). A zoom from the filled column starts there.
    Field<std::optional<double>> drawnLongEdge;
    Field<PictureSize> pictureSize;
    Field<bool> isStageVisible{true};
    Field<bool> showsURLEntry{false};
    Field<std::int64_t> surfaceGeneration{0}; // grows whenever the shown surface is replaced or dropped
    std::optional<std::string> selected() const override { return selectedID.get(); }
    ConnectionPhase currentPhase() const override { return phase.get(); }
    std::optional<std::string> currentNotice() const override { return notice.get(); }

    // --- Setters of fields that carry follow-up work, or that views and the shell write ---------
    void setSelectedID(std::optional<std::string> id) override;
    void setPhase(ConnectionPhase next) override;
    void setNotice(std::optional<std::string> text) override;
    // The stage's recovery card sets the claim aside before releasing it (Connect Anyway).
    void setStaleClaim(std::optional<StaleClaim> claim) override;
    void setShowsDevices(bool shown) override;
    void setDeviceSearch(std::string text);
    void setShowsDeviceFrame(bool shown);
    void setShowsTouches(bool on);
    void moveSearchFocus();
    void setPictureSize(PictureSize size) override;
    void setIsStageVisible(bool visible);
    void setShowsURLEntry(bool shown) override;
    // Clears the current notice 5 s later if it is still shown (notices about leases stay).
    boost::asio::awaitable<void> clearNoticeSoon(std::stop_token stop = {});

    // True when nothing is shown, connected or selected and no panel is visible.
    bool isChoosingDevice() const;

    // --- The picture ----------------------------------------------------------------------------
    void setFollower(Follower follower) { follower_ = std::move(follower); }
    const std::shared_ptr<DeviceSurface>& currentSurface() const noexcept { return currentSurface_; }
    // Replaces or drops the stage's picture: the surface changes, then the generation moves on
    // (which clears the touches of every live picture).
    void setShownSurface(std::shared_ptr<DeviceSurface> surface) override;
    void dropShownSurface() override { setShownSurface(nullptr); }
    // Lets go of the surface without telling anyone (the stage already shows the failure).
    void forgetSurface() override { currentSurface_.reset(); }
    // Scales the picture (clamped to 420...1400 points on the long edge), remembers it and refits.
    void zoom(double factor);
    // Shows the picture at that long edge for this run only, and refits.
    void setPhoneLongEdge(double edge);
    // The full window's picture fills its centre column again (Fit to Screen).
    void fillColumn() { fillsColumn.set(true); }
    void setDrawnLongEdge(std::optional<double> edge) { drawnLongEdge.set(edge); }
    // Asks the window follower to fit the stage window, animated.
    void refit() override;

    // --- Lease notice and touch feedback --------------------------------------------------------
    // The notice shown while a device is held because its last session did not close in a
    // confirmed way; it goes after 45 s, or when another device is selected.
    const std::optional<LeaseNotice>& leaseNotice() const noexcept { return leaseNotice_; }
    void postLeaseNotice(const std::string& reason, const std::string& id) override;
    void clearLeaseNotice(const std::optional<std::string>& id) override;
    // Stops the lease notice's timer (quitting, or the model going); the awaitable returns once
    // the timer took its last step.
    void cancelLeaseNoticeTimer() override;
    boost::asio::awaitable<void> leaseNoticeTimerEnded() const override;
    // Turns the show-touches overlay on for every live picture on screen, off for the others.
    void updateTouchFeedback() override;
    static std::shared_ptr<TouchFeedbackChannel> touchFeedback(const std::shared_ptr<DeviceSurface>& surface);

private:
    void selectionChangedForLeaseNotice();
    boost::asio::awaitable<void> leaseNoticeExpiry(std::stop_token stop);

    Uses uses_;
    Links links_;
    Follower follower_;
    std::shared_ptr<DeviceSurface> currentSurface_;
    std::optional<LeaseNotice> leaseNotice_;
    MainTask leaseNoticeTimeout_;
};

} // namespace obrisk
