#pragma once

// The encoder's input surface on the host: a reference-counted frame slot between whoever draws
// the screen (the mirror started by the Java bridge's capture) and the encoder that consumes it.

#include "screen.h"

#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace obrisk::agent::device {

class NativeWindow {
public:
    // A new window holding one reference.
    static NativeWindow* create(int width, int height);
    void acquire();
    void release();

    int width() const { return width_; }
    int height() const { return height_; }

    // Producer side. Keeps at most two pictures waiting (older ones give way, as a display
    // composing into a busy surface does). Returns false once the consumer has gone.
    bool post(VideoFrame frame);

    // Consumer side.
    std::optional<VideoFrame> take(std::chrono::milliseconds wait);
    void setDropping(bool drop) { dropping_.store(drop); }
    void setMaxFps(float fps) { maxFps_.store(fps); }
    void close();

private:
    NativeWindow(int w, int h) : width_(w), height_(h) { }
    const int width_;
    const int height_;
    std::atomic<int> references_{1};
    std::atomic<bool> dropping_{false};
    std::atomic<float> maxFps_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<VideoFrame> frames_;
    std::optional<std::int64_t> lastAcceptedPts_;
    bool closed_ = false;
};

// A Java `android.view.Surface` wrapping `window` (taking its own reference), or null with a
// Java exception pending.
jobject windowToSurface(JNIEnv* env, NativeWindow* window);

} // namespace obrisk::agent::device
