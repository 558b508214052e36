#pragma once

// The stage as the parts below the shown device see it: the selection, the phase, the notice, the
// stale claim, the picture and the lease notice. The shown-device part implements it; the
// inventory and the sessions are handed it when they are made, so they name no part above them.
//
//   stage.setPhase(ConnectionPhase::connecting());
//   if (stage.selected() == id) { stage.dropShownSurface(); }
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/ModelState.h"
#include "Devices/Contract/DeviceBackend.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ShownStage {
public:
    // The device chosen for the stage, its phase and the one-line notice, as they are now.
    virtual std::optional<std::string> selected() const = 0;
    virtual ConnectionPhase currentPhase() const = 0;
    virtual std::optional<std::string> currentNotice() const = 0;

    virtual void setSelectedID(std::optional<std::string> id) = 0;
    virtual void setPhase(ConnectionPhase next) = 0;
    virtual void setNotice(std::optional<std::string> text) = 0;
    virtual void setStaleClaim(std::optional<StaleClaim> claim) = 0;
    virtual void setShowsDevices(bool shown) = 0;
    virtual void setShowsURLEntry(bool shown) = 0;

    // The picture: replaced, dropped, or let go of without telling anyone; its size and the fit of
    // the stage window.
    virtual void setShownSurface(std::shared_ptr<DeviceSurface> surface) = 0;
    virtual void dropShownSurface() = 0;
    virtual void forgetSurface() = 0;
    virtual void setPictureSize(PictureSize size) = 0;
    virtual void refit() = 0;

    // The notice of a device held after a session that did not close in a confirmed way.
    virtual void postLeaseNotice(const std::string& reason, const std::string& id) = 0;
    virtual void clearLeaseNotice(const std::optional<std::string>& id) = 0;
    virtual void cancelLeaseNoticeTimer() = 0;
    virtual boost::asio::awaitable<void> leaseNoticeTimerEnded() const = 0;
    virtual void updateTouchFeedback() = 0;

protected:
    ~ShownStage() = default;
};

} // namespace obrisk
