// obrisk-agent-host: plays the phone's app_process on the host. It starts a Java VM in this
// process with the class path from CLASSPATH, the agent library's folder as the library path, and
// runs the named class's main:
//   obrisk-agent-host [-Dname=value ...] <main class> [arguments ...]

#include "Runtime/Signals.h"

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// The VM catches its own faults (null checks, stack banging) and allocates for good; the memory
// checker must leave those signals to it and not count the VM's heap as leaked.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1:detect_leaks=0";
}

namespace {

std::string ownFolder() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return ".";
    }
    std::string p(path.data(), static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

int fail(const char* what) {
    std::fprintf(stderr, "obrisk-agent-host: %s\n", what);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    obrisk::ignoreSigpipe();
    std::vector<std::string> options;
    int i = 1;
    bool libraryPathGiven = false;
    for (; i < argc && std::string(argv[i]).rfind("-D", 0) == 0; ++i) {
        options.emplace_back(argv[i]);
        if (options.back().rfind("-Djava.library.path=", 0) == 0) {
            libraryPathGiven = true;
        }
    }
    if (i >= argc) {
        return fail("usage: obrisk-agent-host [-Dname=value ...] <main class> [arguments ...]");
    }
    std::string mainClass = argv[i++];
    for (char& c : mainClass) {
        if (c == '.') {
            c = '/';
        }
    }

    const char* classpath = std::getenv("CLASSPATH");
    options.push_back(std::string("-Djava.class.path=") + (classpath ? classpath : "."));
    if (!libraryPathGiven) {
        options.push_back("-Djava.library.path=" + ownFolder());
    }
    // A short-lived helper: start fast, stay small.
    options.emplace_back("-XX:TieredStopAtLevel=1");
    options.emplace_back("-XX:+UseSerialGC");
    options.emplace_back("-Xmx128m");

    std::vector<JavaVMOption> vmOptions;
    for (auto& o : options) {
        vmOptions.push_back(JavaVMOption{const_cast<char*>(o.c_str()), nullptr});
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(vmOptions.size());
    args.options = vmOptions.data();
    args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        return fail("the Java VM did not start");
    }

    int code = 0;
    jclass cls = env->FindClass(mainClass.c_str());
    jmethodID mainMethod = cls ? env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V") : nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray jargs = mainMethod ? env->NewObjectArray(argc - i, stringClass, nullptr) : nullptr;
    for (int k = 0; jargs && k < argc - i; ++k) {
        env->SetObjectArrayElement(jargs, k, env->NewStringUTF(argv[i + k]));
    }
    if (jargs != nullptr) {
        env->CallStaticVoidMethod(cls, mainMethod, jargs);
    }
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        code = 1;
    }
    vm->DestroyJavaVM();
    return code;
}
