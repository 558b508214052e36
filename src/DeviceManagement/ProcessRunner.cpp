#include "DeviceManagement/ProcessRunner.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrisk {

namespace {

constexpr std::size_t readChunk = 8192;
constexpr int pollMilliseconds = 25;
constexpr const char* defaultSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

[[noreturn]] void failPosix(int code) {
    throw std::system_error(code, std::generic_category());
}

bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// What the caller's cancellation and the run's worker share.
struct RunningProcess {
    std::mutex lock;
    pid_t pid = 0; // the live (unreaped) child; 0 when there is none
    bool cancelled = false; // never cleared
};

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) { }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Strings copied for argv or envp, freed on every path.
class CStrings {
public:
    void add(const std::string& text) { storage_.push_back(text); }
    char* const* terminated() {
        pointers_.clear();
        for (auto& text : storage_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

std::map<std::string, std::string> childEnvironment(const ProcessRequest& request) {
    std::map<std::string, std::string> environment;
    if (request.environment) {
        environment = *request.environment;
    } else {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            auto equals = text.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                continue;
            }
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    if (auto path = environment.find("PATH"); path == environment.end() || path->second.empty()) {
        environment["PATH"] = defaultSearchPath;
    }
    return environment;
}

// Starts the child as the leader of a new process group. Called with `running.lock` held.
pid_t spawnChild(const ProcessRequest& request, RunningProcess& running, int outFd, int errFd) {
    if (running.cancelled) {
        throw Cancelled();
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int code = posix_spawn_file_actions_init(&actions); code != 0) {
        failPosix(code);
    }
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    if (int code = posix_spawnattr_init(&attributes); code != 0) {
        failPosix(code);
    }
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                    posix_spawnattr_destroy);

    auto check = [](int code) {
        if (code != 0) {
            failPosix(code);
        }
    };
    check(posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)));
    check(posix_spawnattr_setpgroup(&attributes, 0));
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attributes, &all));
    check(posix_spawnattr_setsigmask(&attributes, &none));

    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&actions, outFd, 1));
    check(posix_spawn_file_actions_adddup2(&actions, errFd, 2));
    // Nothing of ours but the three standard descriptors reaches the child, close-on-exec or not.
    check(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    if (request.currentDirectory) {
        check(posix_spawn_file_actions_addchdir_np(&actions, request.currentDirectory->c_str()));
    }

    CStrings argv;
    argv.add(request.executable());
    for (const auto& argument : request.arguments()) {
        argv.add(argument);
    }
    CStrings envp;
    for (const auto& [key, value] : childEnvironment(request)) {
        envp.add(key + "=" + value);
    }

    pid_t pid = 0;
    check(posix_spawn(&pid, request.executable().c_str(), &actions, &attributes, argv.terminated(),
                      envp.terminated()));
    running.pid = pid;
    return pid;
}

// One stream of the child: its pipe, what it captured and its unfinished line.
struct Stream {
    Descriptor fd;
    bool open = true;
    std::string captured;
    std::string pending;
};

class Run {
public:
    Run(const ProcessRequest& request, RunningProcess& running, const LineCallback& onLine)
        : request_(request), running_(running), onLine_(onLine) { }

    ProcessOutput execute() {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) {
            failPosix(EIO);
        }
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            failPosix(EIO);
        }
        streams_[0].fd.reset(outPipe[0]);
        streams_[1].fd.reset(errPipe[0]);
        Descriptor outWrite(outPipe[1]), errWrite(errPipe[1]);
        {
            std::lock_guard lock(running_.lock);
            pid_ = spawnChild(request_, running_, outWrite.get(), errWrite.get());
        }
        outWrite.reset();
        errWrite.reset();
        try {
            return loop();
        } catch (...) {
            killAndReap();
            throw;
        }
    }

private:
    ProcessOutput loop() {
        for (auto& stream : streams_) {
            if (::fcntl(stream.fd.get(), F_SETFL, O_NONBLOCK) != 0) {
                failPosix(EIO);
            }
        }
        // Wakes the poll the moment the child exits; without it the poll only paces the loop.
        Descriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        auto start = std::chrono::steady_clock::now();
        pollfd fds[3] = {
            {streams_[0].fd.get(), POLLIN, 0}, {streams_[1].fd.get(), POLLIN, 0}, {exitFd.get(), POLLIN, 0}};
        for (;;) {
            if (exited_ && !streams_[0].open && !streams_[1].open) {
                break;
            }
            checkCancelled();
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            if (request_.timeout <= elapsed.count()) {
                throw DeviceManagementError::timeout();
            }
            if (::poll(fds, 3, pollMilliseconds) < 0 && errno != EINTR) {
                failPosix(EIO);
            }
            for (int index = 0; index < 2; ++index) {
                if (streams_[index].open && readOnce(streams_[index])) {
                    fds[index].fd = -1;
                }
            }
            if (!exited_) {
                siginfo_t info{};
                // WNOWAIT: the leader stays a zombie, so its group id stays ours until killAndReap.
                if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failPosix(ECHILD);
                }
                if (info.si_pid == pid_) {
                    exited_ = true;
                    status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
                    fds[2].fd = -1;
                }
            }
        }
        checkCancelled();
        if (status_ != 0) {
            throw DeviceManagementError::commandFailed(request_.executable(), status_,
                                                       decodeUtf8Lossy(streams_[1].captured));
        }
        {
            std::lock_guard lock(running_.lock);
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
            running_.pid = 0;
        }
        return ProcessOutput{std::move(streams_[0].captured), std::move(streams_[1].captured)};
    }

    void checkCancelled() {
        std::lock_guard lock(running_.lock);
        if (running_.cancelled) {
            throw Cancelled();
        }
    }

    // Returns true at end of stream.
    bool readOnce(Stream& stream) {
        char buffer[readChunk];
        ssize_t got = ::read(stream.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            auto total = static_cast<std::int64_t>(streams_[0].captured.size() + streams_[1].captured.size());
            if (total + got > request_.maxOutputBytes) {
                throw DeviceManagementError::outputLimit();
            }
            stream.captured.append(buffer, static_cast<std::size_t>(got));
            if (onLine_) {
                stream.pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t from = 0;
                for (std::size_t feed; (feed = stream.pending.find('\n', from)) != std::string::npos;
                     from = feed + 1) {
                    onLine_(decodeUtf8Lossy(std::string_view(stream.pending).substr(from, feed - from)));
                }
                stream.pending.erase(0, from);
            }
            return false;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return false;
            }
            failPosix(EIO);
        }
        stream.open = false;
        if (onLine_ && !stream.pending.empty()) {
            onLine_(decodeUtf8Lossy(stream.pending));
            stream.pending.clear();
        }
        return true;
    }

    // The failure epilogue: the whole group goes, then the leader is reaped.
    void killAndReap() noexcept {
        {
            std::lock_guard lock(running_.lock);
            running_.cancelled = true;
            if (running_.pid > 0) {
                ::kill(-running_.pid, SIGKILL);
            }
        }
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
        std::lock_guard lock(running_.lock);
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
        running_.pid = 0;
    }

    const ProcessRequest& request_;
    RunningProcess& running_;
    const LineCallback& onLine_;
    std::array<Stream, 2> streams_;
    pid_t pid_ = 0;
    bool exited_ = false;
    int status_ = 0;
};

struct Outcome {
    std::optional<ProcessOutput> output;
    std::exception_ptr error;
};

} // namespace

void SystemProcessRunner::validate(const ProcessRequest& request) {
    auto refuse = [] { return DeviceManagementError::invalidInput("Invalid process request"); };
    const std::string& executable = request.executable();
    if (executable.empty() || executable.front() != '/' || hasNul(executable)) {
        throw refuse();
    }
    if (!(request.timeout > 0) || !std::isfinite(request.timeout)) {
        throw refuse();
    }
    if (request.maxOutputBytes < 1) {
        throw refuse();
    }
    for (const auto& argument : request.arguments()) {
        if (hasNul(argument)) {
            throw refuse();
        }
    }
    if (request.currentDirectory) {
        const std::string& folder = *request.currentDirectory;
        if (folder.empty() || folder.front() != '/' || hasNul(folder)) {
            throw refuse();
        }
    }
    if (request.environment) {
        for (const auto& [key, value] : *request.environment) {
            if (key.empty() || key.find('=') != std::string::npos || hasNul(key) || hasNul(value)) {
                throw refuse();
            }
        }
    }
}

ProcessOutput SystemProcessRunner::runBlocking(const ProcessRequest& request, const LineCallback& onLine,
                                               const std::stop_token& stop) const {
    validate(request);
    RunningProcess running;
    std::stop_callback onCancel(stop, [&running] {
        std::lock_guard lock(running.lock);
        running.cancelled = true;
        if (running.pid > 0) {
            ::kill(-running.pid, SIGKILL);
        }
    });
    {
        std::lock_guard lock(running.lock);
        if (running.cancelled) {
            throw Cancelled();
        }
    }
    return Run(request, running, onLine).execute();
}

boost::asio::awaitable<ProcessOutput> SystemProcessRunner::run(ProcessRequest request, LineCallback onLine,
                                                               std::stop_token stop) {
    validate(request);
    if (stop.stop_requested()) {
        throw Cancelled();
    }
    // Named, not a temporary inside co_await (GCC 12 destroys such a lambda twice).
    auto start = [request, onLine, stop](Resolver<std::shared_ptr<Outcome>> resolve) {
        std::thread([request, onLine, stop, resolve = std::move(resolve)] {
            auto outcome = std::make_shared<Outcome>();
            try {
                outcome->output = SystemProcessRunner().runBlocking(request, onLine, stop);
            } catch (...) {
                outcome->error = std::current_exception();
            }
            resolve(std::move(outcome));
        }).detach();
    };
    std::shared_ptr<Outcome> outcome = co_await awaitCallback<std::shared_ptr<Outcome>>(start);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return std::move(*outcome->output);
}

} // namespace obrisk
