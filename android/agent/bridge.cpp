#include "bridge.h"

#include <string>

namespace obrisk::agent {

namespace jni {

Attachment::Attachment(JavaVM* vm, const char* name) : vm_(vm) {
    if (vm_->GetEnv(reinterpret_cast<void**>(&env_), JNI_VERSION_1_6) == JNI_OK) {
        return;
    }
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>(name), nullptr};
    if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env_), &args) == JNI_OK) {
        attachedHere_ = true;
    } else {
        env_ = nullptr;
    }
}

Attachment::~Attachment() {
    if (attachedHere_) {
        vm_->DetachCurrentThread();
    }
}

} // namespace jni

namespace bridge {

namespace {

bool isInstance(JNIEnv* env, jthrowable error, const char* className) {
    jclass cls = env->FindClass(className);
    if (cls == nullptr) {
        env->ExceptionClear();
        return false;
    }
    const bool yes = env->IsInstanceOf(error, cls);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    }
    env->DeleteLocalRef(cls);
    return yes;
}

} // namespace

Error java(JNIEnv* env, const char* bindingText) {
    std::string text = bindingText;
    ErrorKind kind = ErrorKind::other;
    jthrowable error = env->ExceptionOccurred();
    if (error != nullptr) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        for (const char* cls : {"java/lang/UnsupportedOperationException",
                                "java/lang/ReflectiveOperationException", "java/lang/LinkageError"}) {
            if (isInstance(env, error, cls)) {
                kind = ErrorKind::unsupported;
                break;
            }
        }
        jclass objectClass = env->FindClass("java/lang/Object");
        jmethodID toString =
            objectClass ? env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;") : nullptr;
        jobject described = toString ? env->CallObjectMethod(error, toString) : nullptr;
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        }
        if (described != nullptr) {
            const char* chars = env->GetStringUTFChars(static_cast<jstring>(described), nullptr);
            if (chars != nullptr) {
                text = chars;
                env->ReleaseStringUTFChars(static_cast<jstring>(described), chars);
            }
            env->DeleteLocalRef(described);
        }
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        }
        if (objectClass) {
            env->DeleteLocalRef(objectClass);
        }
        env->DeleteLocalRef(error);
    }
    return Error::make(kind, "hidden_api: " + text);
}

Result<std::shared_ptr<const Bridge>> Bridge::create(JNIEnv* env) {
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
        return Error::make(ErrorKind::other, "JavaVM unavailable");
    }
    jclass local = env->FindClass("local/obrisk/agent/Bridge");
    if (local == nullptr) {
        return Error::make(ErrorKind::other, "class local/obrisk/agent/Bridge not found");
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (global == nullptr) {
        return Error::make(ErrorKind::other, "global reference to the bridge class failed");
    }
    return std::shared_ptr<const Bridge>(new Bridge(vm, global));
}

Bridge::~Bridge() {
    jni::Attachment attachment(vm_, "obrisk-agent-drop");
    if (attachment.env() != nullptr) {
        attachment.env()->DeleteGlobalRef(class_);
    }
}

jmethodID Bridge::method(JNIEnv* env, const char* name, const char* signature) const {
    return env->GetStaticMethodID(class_, name, signature);
}

Result<Geometry> Bridge::display(JNIEnv* env) const {
    jmethodID m = method(env, "display", "()[I");
    if (m == nullptr) {
        return java(env, "method display not found");
    }
    auto array = static_cast<jintArray>(env->CallStaticObjectMethod(class_, m));
    if (env->ExceptionCheck()) {
        return java(env, "Java exception was thrown");
    }
    if (array == nullptr) {
        return java(env, "display returned null");
    }
    jint values[3] = {};
    env->GetIntArrayRegion(array, 0, 3, values);
    env->DeleteLocalRef(array);
    if (env->ExceptionCheck()) {
        return java(env, "display array could not be read");
    }
    const bool rotationOk = values[2] == 0 || values[2] == 90 || values[2] == 180 || values[2] == 270;
    if (values[0] < 2 || values[1] < 2 || !rotationOk) {
        return Error::make(ErrorKind::other, "invalid display geometry");
    }
    return Geometry{values[0], values[1], values[2]};
}

Status Bridge::handle(JNIEnv* env, std::uint8_t type, std::span<const std::uint8_t> body) const {
    jmethodID m = method(env, "handle", "(I[B)V");
    if (m == nullptr) {
        return java(env, "method handle not found");
    }
    jbyteArray array = env->NewByteArray(static_cast<jsize>(body.size()));
    if (array == nullptr) {
        return java(env, "byte array could not be made");
    }
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(body.size()),
                            reinterpret_cast<const jbyte*>(body.data()));
    if (env->ExceptionCheck()) {
        return java(env, "byte array could not be filled");
    }
    env->CallStaticVoidMethod(class_, m, static_cast<jint>(type), array);
    env->DeleteLocalRef(array);
    if (env->ExceptionCheck()) {
        return java(env, "Java exception was thrown");
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> Bridge::clipboard(JNIEnv* env) const {
    jmethodID m = method(env, "clipboard", "()[B");
    if (m == nullptr) {
        return java(env, "method clipboard not found");
    }
    auto array = static_cast<jbyteArray>(env->CallStaticObjectMethod(class_, m));
    if (env->ExceptionCheck()) {
        return java(env, "Java exception was thrown");
    }
    if (array == nullptr) {
        return java(env, "clipboard returned null");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<jbyte*>(bytes.data()));
    env->DeleteLocalRef(array);
    if (env->ExceptionCheck()) {
        return java(env, "clipboard array could not be read");
    }
    return bytes;
}

Status Bridge::callVoid(JNIEnv* env, const char* name) const {
    jmethodID m = method(env, name, "()V");
    if (m == nullptr) {
        return java(env, "static method not found");
    }
    env->CallStaticVoidMethod(class_, m);
    if (env->ExceptionCheck()) {
        return java(env, "Java exception was thrown");
    }
    return std::nullopt;
}

Status Bridge::capture(JNIEnv* env, jobject surface, std::int32_t width, std::int32_t height) const {
    jmethodID m = method(env, "capture", "(Landroid/view/Surface;II)V");
    if (m == nullptr) {
        return java(env, "method capture not found");
    }
    env->CallStaticVoidMethod(class_, m, surface, static_cast<jint>(width), static_cast<jint>(height));
    if (env->ExceptionCheck()) {
        return java(env, "Java exception was thrown");
    }
    return std::nullopt;
}

} // namespace bridge
} // namespace obrisk::agent
