#include "App/Studio/Views/MovieClipPlayer.h"

#include "App/Studio/Views/VideoExport.h"
#include "Runtime/Log.h"

#include <QTimer>

#include <chrono>

namespace obrisk {

namespace movieClipPlayerDetail {

// Playback and time observers run at the editor's 30 Hz.
constexpr std::chrono::milliseconds period{33};

} // namespace movieClipPlayerDetail

QImage FramedClipComposition::compose(const QImage& screen, double seconds) const {
    std::vector<FingerState> fingers;
    if (touches) {
        fingers = touches->fingers(seconds - start, VideoExport::linger);
    }
    return composer ? composer->compose(screen, fingers) : screen;
}

QImage MovieClipPlayer::pictureOf(const PixelFrame& frame) {
    // Blue-first 32-bit pixels with an ignored fourth byte are the toolkit's RGB32.
    QImage view(frame.pixels.data(), frame.width, frame.height, static_cast<qsizetype>(frame.bytesPerRow),
                QImage::Format_RGB32);
    return view.copy();
}

MovieClipPlayer::MovieClipPlayer(const std::filesystem::path& movie, Clock& clock)
    : clock_(clock), timer_(std::make_unique<QTimer>()) {
    try {
        reader_.emplace(movie);
    } catch (const MovieReader::Failure& error) {
        Logger("studio").notice("the clip editor cannot play {}: {}", movie.string(), error.what());
    }
    timer_->setInterval(movieClipPlayerDetail::period);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
    seekExactly(0);
}

MovieClipPlayer::~MovieClipPlayer() = default;

void MovieClipPlayer::setShow(Show show) {
    show_ = std::move(show);
    present();
}

double MovieClipPlayer::currentTime() const {
    if (rate_ == 0) {
        return anchor_;
    }
    return anchor_ + std::chrono::duration<double>(clock_.now() - since_).count() * rate_;
}

void MovieClipPlayer::play() {
    if (rate_ != 0 || !reader_) {
        return;
    }
    since_ = clock_.now();
    rate_ = 1;
}

void MovieClipPlayer::pause() {
    anchor_ = currentTime();
    rate_ = 0;
}

void MovieClipPlayer::seekExactly(double seconds) {
    anchor_ = seconds;
    since_ = clock_.now();
    ahead_.reset();
    ended_ = false;
    if (auto frame = reader_ ? reader_->seek(seconds) : std::nullopt) {
        raw_ = pictureOf(frame->picture);
        rawTime_ = frame->time;
    }
    present();
}

void MovieClipPlayer::setComposition(std::shared_ptr<const ClipComposition> composition) {
    composition_ = std::dynamic_pointer_cast<const FramedClipComposition>(std::move(composition));
    present();
}

Subscription MovieClipPlayer::observeTime(std::function<void(double seconds)> tick) {
    int id = nextObserver_++;
    observers_.emplace(id, std::move(tick));
    return Subscription([this, id] { observers_.erase(id); });
}

void MovieClipPlayer::tick() {
    double now = currentTime();
    if (rate_ != 0 && reader_) {
        // Decoding goes on from the shown frame; a frame is shown once its time has come.
        bool moved = false;
        while (!ended_) {
            if (!ahead_) {
                ahead_ = reader_->next();
                if (!ahead_) {
                    ended_ = true;
                    break;
                }
            }
            if (ahead_->time > now) {
                break;
            }
            raw_ = pictureOf(ahead_->picture);
            rawTime_ = ahead_->time;
            ahead_.reset();
            moved = true;
        }
        if (moved) {
            present();
        }
    }
    // Observers may seek or pause: they run on a copy.
    auto observers = observers_;
    for (auto& [id, observer] : observers) {
        if (observers_.contains(id)) {
            observer(now);
        }
    }
}

void MovieClipPlayer::present() {
    if (!show_ || !raw_) {
        return;
    }
    show_(composition_ ? composition_->compose(*raw_, rawTime_) : *raw_);
}

} // namespace obrisk
