#pragma once

// The one floating thumbnail of what Studio just made (a clip, a still, an export): its picture,
// file and status text, shown near the bottom-right corner. It hides itself 8 s after it has its
// file, unless the pointer rests on it; while the capture is still being prepared (no file) it
// stays. A hidden thumbnail's panel is ordered out 0.45 s later unless it was shown again.
//
//   CaptureThumbnail& thumbnail = CaptureThumbnail::shared();
//   thumbnail.setPanel(&panel);                      // the window side, once
//   thumbnail.show(framed, file, "1320 x 2868", [] { StudioModel::shared().open(); });
//   thumbnail.setHovering(true);                     // no dismissal while the pointer is on it
//
// Main thread only; the timers run on the executor and clock it is made with.

#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class CaptureThumbnail {
public:
    // The floating panel on the window toolkit.
    class Panel {
    public:
        virtual ~Panel() = default;
        // Sizes the panel in points, places it 12 points inside the screen's free bottom-right
        // corner and brings it to the front without taking focus.
        virtual void present(double width, double height) = 0;
        virtual void orderOut() = 0;
        // Selects the file in the file manager.
        virtual void reveal(const std::filesystem::path& file) = 0;
    };

    using Picture = std::shared_ptr<const RasterImage>;

    static constexpr double panelWidth = 172;
    static constexpr std::chrono::seconds dismissDelay{8};
    static constexpr std::chrono::milliseconds orderOutDelay{450};

    // Made on first use with the given executor and clock. A later call that gives an executor makes
    // it the one the timers run on from then on; a later clock is ignored.
    static CaptureThumbnail& shared(const Executor& executor = {}, Clock& clock = Clock::live());
    CaptureThumbnail(Executor executor, Clock& clock);
    CaptureThumbnail(const CaptureThumbnail&) = delete;
    CaptureThumbnail& operator=(const CaptureThumbnail&) = delete;

    void setPanel(Panel* panel) { panel_ = panel; }
    // The main executor of the window that shows it now (a run may make its windows again).
    void setExecutor(Executor executor) { executor_ = std::move(executor); }

    Observable<Picture> image;
    Observable<std::optional<std::filesystem::path>> file;
    Observable<std::string> detail;
    Observable<bool> isShown{false};
    Observable<bool> isHovering{false};

    // Shows a picture (none: nothing drawn) for a file (none: still being prepared).
    void show(std::optional<RasterImage> picture, std::optional<std::filesystem::path> shownFile,
              std::string text, std::function<void()> onEdit);
    // The prepared capture's file arrived, or the shown one's text changed.
    void complete(std::optional<std::filesystem::path> shownFile, std::string text);
    void dismiss();
    void reveal();
    // Every store runs the hover rule, also of an unchanged value.
    void setHovering(bool hovering);
    // A click on the picture: its edit action, then hiding.
    void click();

    // The panel's size in points for a picture of that height / width ratio (2 without one).
    static std::pair<double, double> panelSize(double ratio);
    // "Capture, <detail>. Drag it into another app, or click to edit."
    std::string accessibilityLabel() const;

private:
    void presentPanel(double ratio);
    void scheduleDismissal();
    static boost::asio::awaitable<void> dismissLater(CaptureThumbnail* self, std::stop_token stop);
    static boost::asio::awaitable<void> orderOutLater(CaptureThumbnail* self);

    Executor executor_;
    Clock& clock_;
    Panel* panel_ = nullptr;
    std::function<void()> onEdit_;
    MainTask dismissal_;
};

} // namespace obrisk
