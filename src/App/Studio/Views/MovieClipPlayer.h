#pragma once

// The clip editor's player: the capture's raw movie decoded here (an exact seek decodes from the
// key frame before its time), each shown frame drawn into the editor's framed picture and handed to
// the surface that paints it. Time moves on the clock while playing; observers get it every 1/30 s.
//
//   auto player = std::make_shared<MovieClipPlayer>(project.folder / "raw.mov");
//   player->setShow([surface](const QImage& picture) { surface->present(picture); });
//   player->seekExactly(1.5);             // the frame shown at 1.5 s, at once
//   player->play();
//
// Main thread only (it runs on a Qt timer). The movie is decoded on that thread: clips are short
// and the editor shows nothing else that moves.

#include "App/Studio/EditorModel.h"
#include "App/Studio/TouchTrack.h"
#include "App/Studio/Views/FrameLayers.h"
#include "Platform/Media/MovieReader.h"
#include "Runtime/Clock.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace obrisk {

// A capture's framed picture for the player: the composer of its style and reframe, and its
// touches when they are shown.
struct FramedClipComposition final : ClipComposition {
    std::shared_ptr<const FrameComposer> composer;
    std::optional<TouchTrack> touches;
    // The raw movie's time at which the touch track starts.
    double start = 0;

    QImage compose(const QImage& screen, double seconds) const;
};

class MovieClipPlayer final : public ClipPlayer {
public:
    using Show = std::function<void(const QImage& picture)>;

    // A movie that cannot be read shows nothing and never plays: the editor still opens, and its
    // composition says what is wrong with the recording.
    explicit MovieClipPlayer(const std::filesystem::path& movie, Clock& clock = Clock::live());
    ~MovieClipPlayer() override;

    // Gets every picture shown from now on, and the current one at once.
    void setShow(Show show);

    double rate() const override { return rate_; }
    void play() override;
    void pause() override;
    void seekExactly(double seconds) override;
    void setComposition(std::shared_ptr<const ClipComposition> composition) override;
    Subscription observeTime(std::function<void(double seconds)> tick) override;

    double currentTime() const;
    // The raw frame shown now, before framing.
    const std::optional<QImage>& rawFrame() const noexcept { return raw_; }

    // One frame's picture, as the toolkit holds it.
    static QImage pictureOf(const PixelFrame& frame);

private:
    void tick();
    void present();

    std::optional<MovieReader> reader_;
    Clock& clock_;
    std::unique_ptr<QTimer> timer_;
    Show show_;
    std::shared_ptr<const FramedClipComposition> composition_;
    std::optional<QImage> raw_;
    double rawTime_ = 0;
    // The frame after the shown one, once it has been decoded.
    std::optional<MovieReader::Frame> ahead_;
    bool ended_ = false;
    double rate_ = 0;
    // While playing: the movie time at `since`.
    double anchor_ = 0;
    Clock::TimePoint since_{};
    std::map<int, std::function<void(double)>> observers_;
    int nextObserver_ = 0;
};

} // namespace obrisk
