#pragma once

// The frame edge an emulator's stream asks for, following the picture as shown: the panel's long
// side, or fewer pixels when the window shows fewer, and the long side while recording. A resize
// asks again only once the picture's size has stayed put for a moment, so dragging a window's edge
// asks for one new stream rather than one per step of the drag.
//
//   auto edges = std::make_shared<EmulatorEdgeFollower>(EmulatorEdgeFollower::Parts{...});
//   stream->open(edges->open());          // the first edge
//   edges->follow();                      // from now on the view's resizes count
//   edges->setRecording(true);            // the lane's recording wants the long side
//   edges->stop();                        // the view's resizes are ignored again
//
// Main executor only. Moderately heavy: pulls the main task.

#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace obrisk {

class EmulatorMirrorView;
class MainExecutor;

class EmulatorEdgeFollower : public std::enable_shared_from_this<EmulatorEdgeFollower> {
public:
    static constexpr auto resizeQuiet = std::chrono::milliseconds(200);

    struct Parts {
        std::shared_ptr<EmulatorMirrorView> view;
        std::pair<int, int> panel;
        MainExecutor* main = nullptr;
        Clock* clock = nullptr;
        // Whether the stream may be asked for another edge now (it exists, the mirror is live).
        std::function<bool()> live;
        // Whether the backend is over (stopping or ended): resizes are ignored then.
        std::function<bool()> over;
        // Asks the stream for frames of this edge.
        std::function<void(int edge)> ask;
    };

    explicit EmulatorEdgeFollower(Parts parts);

    // The edge a new stream opens with; remembered as the edge asked for.
    int open();
    // The edge asked for last.
    int edge() const noexcept { return edge_; }
    void setRecording(bool recording);
    // Watches the view's resizes and asks for the edge the picture wants now.
    void follow();
    // Asks for another edge when the picture's wants moved far enough (or the stream is recorded).
    void askIfNeeded();
    void stop();

private:
    static boost::asio::awaitable<void> afterQuiet(std::weak_ptr<EmulatorEdgeFollower> weak, Clock* clock,
                                                   std::stop_token stop);
    int longSide() const { return std::max(parts_.panel.first, parts_.panel.second); }

    Parts parts_;
    int edge_ = 0;
    bool recording_ = false;
    // At most one ask waiting for the picture's size to settle.
    MainTask quiet_;
};

} // namespace obrisk
