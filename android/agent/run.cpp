#include "run.h"

#include "AgentWire/AgentWire.h"
#include "sockets.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace obrisk::agent::android {

namespace W = obrisk::AgentWire;

namespace {

constexpr auto watchInterval = std::chrono::milliseconds(5);

void writeLine(FILE* stream, std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) { }
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) { }
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int release() { return std::exchange(fd, -1); }
};

// A worker's outcome when a defect escaped it; raised again on the calling thread.
struct Escaped {
    std::exception_ptr error;
};

} // namespace

std::uint64_t agentTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

const char* label(const Error& error) {
    return error.kind == ErrorKind::unsupported ? "unsupported_api" : "runtime";
}

bool printLine(const std::string& text) {
    std::string line = oneLine(text);
    line.push_back('\n');
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return std::fflush(stdout) == 0 && written;
}

Session::Session(std::uint32_t max, int replyWriter, int videoWatch, int controlShutdown)
    : maxSize(max), replyWriter_(replyWriter), videoWatch_(videoWatch), controlShutdown_(controlShutdown) { }

Session::~Session() {
    ::close(replyWriter_);
    ::close(videoWatch_);
    ::close(controlShutdown_);
}

Status Session::send(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(replyMutex_);
    if (payload.size() > W::maxBody) {
        return Error::make(ErrorKind::invalidData, "control payload exceeds 4096 bytes");
    }
    W::Bytes header{type};
    W::putU16(header, static_cast<std::uint16_t>(payload.size()));
    for (auto part : {std::span<const std::uint8_t>(header), payload}) {
        std::size_t done = 0;
        while (done < part.size()) {
            const ssize_t n = ::send(replyWriter_, part.data() + done, part.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Error::lastOs();
            }
            if (n == 0) {
                return Error::make(ErrorKind::writeZero, "failed to write whole buffer");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return std::nullopt;
}

void Session::error(std::uint16_t code, const Error& error) {
    const std::string message = error.text();
    writeLine(stderr, "obrisk-agent error runtime " + message);
    W::Bytes payload;
    W::putU16(payload, code);
    // Whole UTF-8 characters only, within one frame.
    std::size_t i = 0;
    while (i < message.size()) {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(message[i]);
        if (lead >= 0xF0) {
            len = 4;
        } else if (lead >= 0xE0) {
            len = 3;
        } else if (lead >= 0xC0) {
            len = 2;
        }
        len = std::min(len, message.size() - i);
        if (payload.size() + len > W::maxBody) {
            break;
        }
        payload.insert(payload.end(), message.begin() + static_cast<std::ptrdiff_t>(i),
                       message.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
    }
    send(static_cast<std::uint8_t>(W::Reply::error), payload);
}

void Session::fail(const Error& error) {
    if (stopping.load()) {
        stop();
        return;
    }
    failed.store(true);
    printLine(std::string("obrisk-agent error ") + label(error) + " " + error.text());
    this->error(static_cast<std::uint16_t>(W::ErrorKind::sessionFailed), error);
    stop();
}

void Session::stop() {
    stopRequested.store(true);
    std::lock_guard injectionLock(injection);
    std::lock_guard queueLock(queueMutex);
    stopping.store(true);
    queueChanged.notify_all();
    ::shutdown(videoWatch_, SHUT_RDWR);
    ::shutdown(controlShutdown_, SHUT_RDWR);
}

bool Session::videoDisconnected() const {
    return sockets::disconnected(videoWatch_);
}

Result<int> run(std::shared_ptr<const bridge::Bridge> bridge, JNIEnv* env, const std::string& sid,
                std::uint32_t maxSize, std::int32_t fps) {
    {
        auto geometry = jni::withLocalFrame(env, 16, [&] { return bridge->display(env); });
        if (!geometry) {
            return geometry.error();
        }
        if (!geometry.value()) {
            return geometry.value().error();
        }
    }

    auto videoListener = sockets::bind("obrisk_" + sid + "_video");
    if (!videoListener) {
        return videoListener.error();
    }
    Fd videoListen(videoListener.value());
    auto controlListener = sockets::bind("obrisk_" + sid + "_control");
    if (!controlListener) {
        return controlListener.error();
    }
    Fd controlListen(controlListener.value());

    if (!printLine("obrisk-agent ready " + std::to_string(W::version))) {
        return Error::lastOs();
    }

    auto videoAccepted = sockets::accept(videoListen.release());
    if (!videoAccepted) {
        return videoAccepted.error();
    }
    Fd videoSocket(videoAccepted.value());
    auto controlAccepted = sockets::accept(controlListen.release(), videoSocket.fd);
    if (!controlAccepted) {
        return controlAccepted.error();
    }
    Fd controlSocket(controlAccepted.value());

    const timeval sendTimeout{0, 200'000};
    if (::setsockopt(controlSocket.fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0) {
        return Error::lastOs();
    }
    Fd videoWatch(::dup(videoSocket.fd));
    if (videoWatch.fd < 0) {
        return Error::lastOs();
    }
    Fd controlShutdown(::dup(controlSocket.fd));
    if (controlShutdown.fd < 0) {
        return Error::lastOs();
    }
    Fd replyWriter(::dup(controlSocket.fd));
    if (replyWriter.fd < 0) {
        return Error::lastOs();
    }

    auto session = std::make_shared<Session>(maxSize, replyWriter.release(), videoWatch.release(),
                                             controlShutdown.release());
    JavaVM* vm = bridge->vm();
    std::exception_ptr escaped;
    std::mutex escapedMutex;
    auto guard = [&](auto&& body) {
        try {
            body();
        } catch (...) {
            std::lock_guard lock(escapedMutex);
            if (!escaped) {
                escaped = std::current_exception();
            }
            session->stop();
        }
    };

    std::vector<std::thread> workers;
    try {
        workers.emplace_back([&, session, bridge] {
            guard([&] {
                {
                    jni::Attachment attachment(vm, "obrisk-input");
                    Status result = attachment.env() == nullptr
                                        ? Status(Error::make(ErrorKind::other, "JNI thread attach failed"))
                                        : [&]() -> Status {
                        auto r = jni::withLocalFrame(
                            attachment.env(), 32, [&] { return input(*session, *bridge, attachment.env()); });
                        return r ? r.value() : Status(r.error());
                    }();
                    if (result) {
                        session->fail(*result);
                    }
                    session->stop();
                }
                std::lock_guard lock(session->injection);
                jni::Attachment attachment(vm, "obrisk-input");
                if (attachment.env() != nullptr) {
                    bridge->callVoid(attachment.env(), "close");
                }
            });
        });
        const int controlFd = controlSocket.release();
        workers.emplace_back([&, session, controlFd] {
            guard([&] {
                Status result = control(*session, controlFd);
                if (!result) {
                    return;
                }
                if (result->kind == ErrorKind::unexpectedEof) {
                    session->stop();
                } else {
                    session->fail(*result);
                }
            });
        });
        const int videoFd = videoSocket.release();
        workers.emplace_back([&, session, bridge, videoFd, fps] {
            guard([&] {
                jni::Attachment attachment(vm, "obrisk-video");
                Status result;
                if (attachment.env() == nullptr) {
                    ::close(videoFd);
                    result = Error::make(ErrorKind::other, "JNI thread attach failed");
                } else {
                    auto r = jni::withLocalFrame(attachment.env(), 32, [&] {
                        return video(*session, *bridge, attachment.env(), videoFd, fps);
                    });
                    result = r ? r.value() : Status(r.error());
                }
                if (result) {
                    session->fail(*result);
                }
                session->stop();
            });
        });
    } catch (const std::system_error& e) {
        // A worker that could not start: stop the ones that did and report it.
        session->stop();
        for (auto& w : workers) {
            w.join();
        }
        return Error::make(ErrorKind::other, std::string("worker thread could not start: ") + e.what());
    }

    while (!session->stopping.load()) {
        if (session->videoDisconnected()) {
            session->stop();
            break;
        }
        std::this_thread::sleep_for(watchInterval);
    }
    for (auto& w : workers) {
        w.join();
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
    return session->failed.load() ? 1 : 0;
}

} // namespace obrisk::agent::android

namespace {

void throwRuntime(JNIEnv* env, const std::string& message) {
    if (env->ExceptionCheck()) {
        return;
    }
    jclass cls = env->FindClass("java/lang/RuntimeException");
    if (cls != nullptr) {
        env->ThrowNew(cls, message.c_str());
    }
}

} // namespace

// The library's one entry: a whole agent session on the calling Java thread.
extern "C" JNIEXPORT jint JNICALL Java_local_obrisk_agent_Main_run(JNIEnv* env, jclass, jstring sid,
                                                                   jint maxSize, jint fps) {
    using namespace obrisk::agent;
    try {
        std::string id;
        {
            const char* chars = sid != nullptr ? env->GetStringUTFChars(sid, nullptr) : nullptr;
            if (chars == nullptr) {
                throwRuntime(env, "obrisk-agent setup failed: session id is not a string");
                return 0;
            }
            id = chars;
            env->ReleaseStringUTFChars(sid, chars);
        }
        auto created = bridge::Bridge::create(env);
        if (!created) {
            throwRuntime(env, "obrisk-agent setup failed: " + created.error().text());
            return 0;
        }
        std::shared_ptr<const bridge::Bridge> bridge = std::move(created.value());

        auto result = android::run(bridge, env, id, static_cast<std::uint32_t>(maxSize), fps);
        if (auto closed = bridge->callVoid(env, "close")) {
            android::printLine("obrisk-agent error cleanup " + closed->text());
            return 3;
        }
        if (!result) {
            android::printLine(std::string("obrisk-agent error ") + android::label(result.error()) + " " +
                               result.error().text());
            return 1;
        }
        return result.value();
    } catch (const std::exception& e) {
        throwRuntime(env, std::string("obrisk-agent internal error: ") + e.what());
    } catch (...) {
        throwRuntime(env, "obrisk-agent internal error: unknown");
    }
    return 0;
}
