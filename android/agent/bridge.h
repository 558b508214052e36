#pragma once

// The agent's only way into the Android framework: the static methods of the Java class
// local/obrisk/agent/Bridge. Every failed Java call becomes an agent error reading
// "hidden_api: <text>", marked unsupported when the framework interface is missing.

#include "error.h"

#include <jni.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace obrisk::agent {

namespace jni {

// Runs `body` inside a JNI local frame of `capacity` references; everything it creates locally is
// gone afterwards. Failing to push the frame is a failure of the JNI layer itself (kind other).
template <class F>
auto withLocalFrame(JNIEnv* env, jint capacity, F&& body) -> Result<decltype(body())> {
    if (env->PushLocalFrame(capacity) != JNI_OK) {
        env->ExceptionClear();
        return Error::make(ErrorKind::other, "JNI local frame could not be pushed");
    }
    auto result = body();
    env->PopLocalFrame(nullptr);
    return result;
}

// Attaches the calling thread to `vm` for as long as the object lives.
class Attachment {
public:
    Attachment(JavaVM* vm, const char* name);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    JNIEnv* env() const { return env_; } // null when attaching failed

private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    bool attachedHere_ = false;
};

} // namespace jni

namespace bridge {

struct Geometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rotation = 0;
    bool operator==(const Geometry&) const = default;
};

// The error of a failed Java call: describes and clears a pending exception, classifies it, and
// reads "hidden_api: " + its toString (or `bindingText` when no exception was pending).
Error java(JNIEnv* env, const char* bindingText);

class Bridge {
public:
    // Finds the class from the calling (Java) thread; the error is the binding's text.
    static Result<std::shared_ptr<const Bridge>> create(JNIEnv* env);
    ~Bridge();

    Result<Geometry> display(JNIEnv* env) const;
    Status handle(JNIEnv* env, std::uint8_t type, std::span<const std::uint8_t> body) const;
    Result<std::vector<std::uint8_t>> clipboard(JNIEnv* env) const;
    // A static void method of the bridge class ("releaseCapture", "close"), errors mapped.
    Status callVoid(JNIEnv* env, const char* name) const;
    // The static capture(Surface, int, int).
    Status capture(JNIEnv* env, jobject surface, std::int32_t width, std::int32_t height) const;

    JavaVM* vm() const { return vm_; }

private:
    Bridge(JavaVM* vm, jclass cls) : vm_(vm), class_(cls) { }
    jmethodID method(JNIEnv* env, const char* name, const char* signature) const;
    JavaVM* vm_;
    jclass class_;
};

} // namespace bridge
} // namespace obrisk::agent
