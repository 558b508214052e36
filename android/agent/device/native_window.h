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
#include <vector>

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

    // Storage for a picture of `bytes` bytes: one whose picture is done with, or a new one. What it
    // holds is left from an earlier picture; the producer writes every byte.
    std::vector<std::uint8_t> storage(std::size_t bytes);

    // Consumer side.
    std::optional<VideoFrame> take(std::chrono::milliseconds wait);
    // Hands back a picture's storage once nothing reads it any more; any thread.
    void recycle(std::vector<std::uint8_t> storage);
    void setDropping(bool drop) { dropping_.store(drop); }
    bool isDropping() const { return dropping_.load(); }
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
    // Storage of pictures done with, so a screen's pictures do not each take (and clear) fresh memory.
    std::vector<std::vector<std::uint8_t>> spare_;
    std::optional<std::int64_t> lastAcceptedPts_;
    bool closed_ = false;
};

// A Java `android.view.Surface` wrapping `window` (taking its own reference), or null with a
// Java exception pending.
jobject windowToSurface(JNIEnv* env, NativeWindow* window);

} // namespace obrisk::agent::device
