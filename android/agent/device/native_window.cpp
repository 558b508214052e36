#include "native_window.h"

#include "Platform/Simulator/TestbedScreen.h"
#include "shared_screen.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace obrisk::agent::device {

NativeWindow* NativeWindow::create(int width, int height) {
    return new NativeWindow(width, height);
}

void NativeWindow::acquire() {
    references_.fetch_add(1);
}

void NativeWindow::release() {
    if (references_.fetch_sub(1) == 1) {
        delete this;
    }
}

namespace {

// Pictures waiting, the one being encoded and one being drawn: the storage a screen keeps cycling.
constexpr std::size_t spareStorage = 4;

} // namespace

bool NativeWindow::post(VideoFrame frame) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    const float fps = maxFps_.load();
    if (dropping_.load() || (fps > 0 && lastAcceptedPts_ &&
                             static_cast<double>(frame.ptsMicros - *lastAcceptedPts_) < 1e6 / fps - 1)) {
        if (spare_.size() < spareStorage) {
            spare_.push_back(std::move(frame.yuv));
        }
        return true;
    }
    lastAcceptedPts_ = frame.ptsMicros;
    if (frames_.size() >= 2) {
        if (spare_.size() < spareStorage) {
            spare_.push_back(std::move(frames_.front().yuv));
        }
        frames_.pop_front();
    }
    frames_.push_back(std::move(frame));
    ready_.notify_one();
    return true;
}

std::vector<std::uint8_t> NativeWindow::storage(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        while (!spare_.empty()) {
            std::vector<std::uint8_t> kept = std::move(spare_.back());
            spare_.pop_back();
            if (kept.size() == bytes) {
                return kept;
            }
        }
    }
    return std::vector<std::uint8_t>(bytes);
}

void NativeWindow::recycle(std::vector<std::uint8_t> storage) {
    std::lock_guard lock(mutex_);
    if (!closed_ && spare_.size() < spareStorage) {
        spare_.push_back(std::move(storage));
    }
}

std::optional<VideoFrame> NativeWindow::take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty()) {
        return std::nullopt;
    }
    VideoFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

void NativeWindow::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    spare_.clear();
    ready_.notify_all();
}

namespace {

// Stand-in for a virtual display mirroring the synthetic screen into a window.
class Mirror {
public:
    Mirror(NativeWindow* window, int width, int height, int fps) : window_(window) {
        window_->acquire();
        thread_ = std::thread([this, width, height, fps] { run(width, height, fps); });
    }
    ~Mirror() {
        stop_.store(true);
        thread_.join();
        window_->release();
    }

private:
    void run(int width, int height, int fps) {
        const auto interval = std::chrono::microseconds(1'000'000 / (fps > 0 ? fps : 60));
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t index = 0; !stop_.load(); ++index) {
            VideoFrame frame{width, height, syntheticPts(index, fps),
                             window_->storage(frameBytes(width, height))};
            syntheticFrame(index, width, height, frame.yuv.data());
            if (!window_->post(std::move(frame))) {
                return;
            }
            next += interval;
            std::this_thread::sleep_until(next);
        }
    }

    NativeWindow* window_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Stand-in for a virtual display mirroring a testbed phone's shared-memory screen into a window:
// every new frame of the phone (and the first one at once) is turned, scaled and posted, with its
// time on the steady clock from the mirror's start.
class SharedMirror {
public:
    SharedMirror(NativeWindow* window, const std::string& name, int width, int height, int fps, int rotation)
        : window_(window), reader_(name) {
        window_->acquire();
        thread_ = std::thread([this, width, height, fps, rotation] { run(width, height, fps, rotation); });
    }
    ~SharedMirror() {
        stop_.store(true);
        thread_.join();
        window_->release();
    }

private:
    void run(int width, int height, int fps, int rotation) {
        const auto interval = std::chrono::microseconds(1'000'000 / (fps > 0 ? fps : 60));
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> panel(reader_.bytesPerRow() * reader_.height());
        std::optional<std::uint32_t> shown;
        for (auto next = start; !stop_.load(); next += interval) {
            // A frame counts only when the seed is the same around the copy (no write in between).
            const std::uint32_t seed = reader_.seed();
            if (seed != shown && reader_.lock()) {
                std::memcpy(panel.data(), reader_.pixels(), panel.size());
                if (reader_.seed() == seed) {
                    shown = seed;
                    VideoFrame frame{width, height,
                                     std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count(),
                                     window_->storage(frameBytes(width, height))};
                    panelToI420(panel.data(), static_cast<int>(reader_.width()),
                                static_cast<int>(reader_.height()), reader_.bytesPerRow(), rotation, width,
                                height, frame.yuv.data());
                    if (!window_->post(std::move(frame))) {
                        return;
                    }
                }
            }
            std::this_thread::sleep_until(next + interval);
        }
    }

    NativeWindow* window_;
    TestbedScreenReader reader_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

NativeWindow* windowOf(jlong handle) {
    return reinterpret_cast<NativeWindow*>(static_cast<std::intptr_t>(handle));
}

void JNICALL nativeRelease(JNIEnv*, jclass, jlong window) {
    if (window != 0) {
        windowOf(window)->release();
    }
}

jlong JNICALL nativeMirror(JNIEnv* env, jclass, jlong window, jint width, jint height, jint fps) {
    if (window == 0 || width <= 0 || height <= 0) {
        env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "no surface to mirror into");
        return 0;
    }
    return static_cast<jlong>(
        reinterpret_cast<std::intptr_t>(new Mirror(windowOf(window), width, height, fps)));
}

// A mirror handle tells its kind by its lowest bit (both kinds are aligned objects).
constexpr jlong sharedMirrorTag = 1;

void JNICALL nativeStopMirror(JNIEnv*, jclass, jlong mirror) {
    if (mirror & sharedMirrorTag) {
        delete reinterpret_cast<SharedMirror*>(static_cast<std::intptr_t>(mirror & ~sharedMirrorTag));
    } else {
        delete reinterpret_cast<Mirror*>(static_cast<std::intptr_t>(mirror));
    }
}

jlong JNICALL nativeMirrorShared(JNIEnv* env, jclass, jlong window, jstring name, jint width, jint height,
                                 jint fps, jint rotation) {
    if (window == 0 || width <= 0 || height <= 0 || name == nullptr) {
        env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "no surface to mirror into");
        return 0;
    }
    const char* chars = env->GetStringUTFChars(name, nullptr);
    if (chars == nullptr) {
        return 0;
    }
    std::string screen(chars);
    env->ReleaseStringUTFChars(name, chars);
    try {
        auto* mirror = new SharedMirror(windowOf(window), screen, width, height, fps, rotation);
        return static_cast<jlong>(reinterpret_cast<std::intptr_t>(mirror)) | sharedMirrorTag;
    } catch (const std::exception& e) {
        env->ThrowNew(env->FindClass("java/lang/IllegalStateException"),
                      ("the screen " + screen + " cannot be read: " + e.what()).c_str());
        return 0;
    }
}

} // namespace

jobject windowToSurface(JNIEnv* env, NativeWindow* window) {
    jclass cls = env->FindClass("android/view/Surface");
    if (cls == nullptr) {
        return nullptr;
    }
    static std::once_flag registered;
    bool ok = true;
    std::call_once(registered, [&] {
        static const JNINativeMethod methods[] = {
            {const_cast<char*>("nativeRelease"), const_cast<char*>("(J)V"),
             reinterpret_cast<void*>(nativeRelease)},
            {const_cast<char*>("nativeMirror"), const_cast<char*>("(JIII)J"),
             reinterpret_cast<void*>(nativeMirror)},
            {const_cast<char*>("nativeStopMirror"), const_cast<char*>("(J)V"),
             reinterpret_cast<void*>(nativeStopMirror)},
            {const_cast<char*>("nativeMirrorShared"), const_cast<char*>("(JLjava/lang/String;IIII)J"),
             reinterpret_cast<void*>(nativeMirrorShared)},
        };
        ok = env->RegisterNatives(cls, methods, 4) == JNI_OK;
    });
    if (!ok) {
        return nullptr;
    }
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(J)V");
    if (ctor == nullptr) {
        return nullptr;
    }
    window->acquire();
    jobject surface = env->NewObject(cls, ctor, static_cast<jlong>(reinterpret_cast<std::intptr_t>(window)));
    if (surface == nullptr) {
        window->release();
    }
    env->DeleteLocalRef(cls);
    return surface;
}

} // namespace obrisk::agent::device
