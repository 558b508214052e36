/*
 * Runs the agent host as a child process for tests and talks to it as a client would. AgentProcess
 * spawns the host, reads its standard output through a pipe and its log from a temporary folder
 * that goes with the object. AgentLink connects to the video and control sockets whose names are
 * built from a session's sid, sends control bytes, and reads replies, the hello and packets. The
 * sockets must be listening before an AgentLink is made, since it tries each only once. Reads that
 * take a time-out turn it into a deadline, so partial reads do not extend it.
 */
#include "AgentHarness.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace obrisk::testing {

namespace {

// Never negative, because poll() takes a negative time-out as waiting forever. At zero, poll()
// still reports data that is already there.
long long remainingMs(std::chrono::steady_clock::time_point deadline) {
    return std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count());
}

} // namespace

// The process id keeps test programs running side by side apart, the counter the calls within one:
// tag "a" in process 412 gives a412x0, then a412x1.
std::string uniqueSid(const std::string& tag) {
    static std::atomic<int> counter{0};
    return tag + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

// Lays out a type byte, a 16-bit length and the body, the same shape reply() reads. The body must
// fit the length field, so at most 65535 bytes.
Bytes frame(std::uint8_t type, const Bytes& body) {
    Bytes out{type};
    AgentWire::putU16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

AgentProcess::AgentProcess(const std::vector<std::string>& sessions,
                           const std::vector<std::string>& properties,
                           const std::vector<std::string>& environment) {
    // An array and not a pointer to a literal, since mkdtemp() writes the chosen name over the
    // X's.
    char folderTemplate[] = "/tmp/obrisk-agent-test-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = folderTemplate;

    int pipeFds[2];
    // Close-on-exec keeps both ends out of the child; the copy that adddup2 makes as its standard
    // output does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    out_ = pipeFds[0];

    const std::string host = std::string(OBRISK_BIN_DIR) + "/obrisk-agent-host";
    std::vector<std::string> args{host, "-Dobrisk.log=" + folder_ + "/log"};
    args.insert(args.end(), properties.begin(), properties.end());
    args.emplace_back("local.obrisk.agent.Sessions");
    args.insert(args.end(), sessions.begin(), sessions.end());

    // The child's environment is built here: our own sanitizer settings must not reach the VM.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Both variables are set anew below; a copied entry would leave two of the same name.
        if (entry.rfind("CLASSPATH=", 0) == 0 || entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back(std::string("CLASSPATH=") + OBRISK_BIN_DIR + "/obrisk-agent-host.jar:" + ANDROID_PHONE_JAR);
    // The sanitizer must leave these signals alone, because the Java VM handles some of them
    // itself in normal running.
    env.push_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1:"
                  "detect_leaks=0");
    env.insert(env.end(), environment.begin(), environment.end());

    // These pointers lead into the strings of args and env, so neither list may change before the
    // spawn. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    // After the spawn the parent's write end is closed too; while it stayed open, line() would not
    // see the end of the output when the host exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        throw std::runtime_error("spawn failed: " + std::string(std::strerror(rc)));
    }
}

AgentProcess::~AgentProcess() {
    // wait() sets pid_ to -1, so a child already reaped is not signalled again.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
    // rmdir() removes only an empty folder, so the files go first; one that was never made does no
    // harm.
    std::remove((folder_ + "/log").c_str());
    std::remove((folder_ + "/release").c_str());
    ::rmdir(folder_.c_str());
}

// One read may bring several lines or part of one. After "a\nb\nc" the calls give "a" and "b", and
// "c" stays buffered until its newline comes; at the end of the output it is not returned.
std::optional<std::string> AgentProcess::line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string l = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return l;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(remainingMs(deadline))) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// The time-out holds for each line, not for the whole: three lines at 2 s each may take nearly 6
// s. The closing line is included, so a list without it means that the output ended or stalled.
std::vector<std::string> AgentProcess::linesToSessionEnd(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    while (auto l = line(timeout)) {
        lines.push_back(*l);
        if (l->rfind("obrisk-test ", 0) == 0) {
            break;
        }
    }
    return lines;
}

int AgentProcess::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The number may be given to another process once the child is reaped, so the destructor must
    // not use it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the file afresh on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> AgentProcess::log() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "/log");
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

namespace {

// Polls the log until `done` holds of it, or the time-out passes.
template <class Done>
bool waitForLogState(const AgentProcess& agent, std::chrono::milliseconds timeout, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero time-out looks at the log once.
    while (!done(agent.log())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

bool AgentProcess::waitForLog(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitForLogState(*this, timeout,
                           [&](const std::vector<std::string>& lines) { return lines.size() >= count; });
}

bool AgentProcess::waitForLogLine(const std::string& text, std::size_t from,
                                  std::chrono::milliseconds timeout) const {
    return waitForLogState(*this, timeout, [&](const std::vector<std::string>& lines) {
        // The size test keeps begin() + from inside the list. With from = 2 the search starts at
        // the third line, which lets a caller skip lines it has already seen; the text must equal
        // a whole line.
        return lines.size() > from &&
               std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), text) != lines.end();
    });
}

int connectAbstract(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks an abstract name on Linux.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length must end with the name, as trailing zeros would count as part of it: for 5
    // characters, 2 + 1 + 5 = 8.
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// On false some bytes may already have been taken, so the stream can no longer be relied on to
// stand at the start of a message.
bool readExact(int fd, std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(remainingMs(deadline))) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        // Zero means the other side has closed the connection.
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

AgentLink::AgentLink(const std::string& sid) {
    video_ = connectAbstract("obrisk_" + sid + "_video");
    control_ = connectAbstract("obrisk_" + sid + "_control");
    if (video_ < 0 || control_ < 0) {
        throw std::runtime_error("agent sockets not reachable for " + sid);
    }
}

AgentLink::~AgentLink() {
    closeVideo();
    closeControl();
}

// The exchange leaves -1 behind, so a test may close one channel early and the destructor passes
// over it.
void AgentLink::closeVideo() {
    if (video_ >= 0) {
        ::close(std::exchange(video_, -1));
    }
}

void AgentLink::closeControl() {
    if (control_ >= 0) {
        ::close(std::exchange(control_, -1));
    }
}

void AgentLink::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; SIGPIPE would end
        // the test program. A short write is carried on by the loop.
        const ssize_t n = ::send(control_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("control write failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Header and body each get the full time-out. A length of zero is a complete reply with an empty
// body.
std::optional<Reply> AgentLink::reply(std::chrono::milliseconds timeout) {
    std::uint8_t header[3];
    if (!readExact(control_, header, 3, timeout)) {
        return std::nullopt;
    }
    Reply r{header[0], Bytes(AgentWire::getU16(header + 1))};
    if (!r.body.empty() && !readExact(control_, r.body.data(), r.body.size(), timeout)) {
        return std::nullopt;
    }
    return r;
}

// Replies of other types that arrive first are read and dropped, so a test that needs them must
// ask for them earlier. One deadline covers them all.
std::optional<Reply> AgentLink::replyOf(std::uint8_t type, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto r = reply(std::chrono::milliseconds(remainingMs(deadline)))) {
        if (r->type == type) {
            return r;
        }
    }
    return std::nullopt;
}

// Takes its bytes from the same stream as packet(), so the calls must follow the order in which
// the agent writes.
std::optional<AgentWire::Hello> AgentLink::hello(std::chrono::milliseconds timeout) {
    Bytes bytes(AgentWire::helloSize);
    if (!readExact(video_, bytes.data(), bytes.size(), timeout)) {
        return std::nullopt;
    }
    return AgentWire::parseHello(bytes);
}

std::optional<Packet> AgentLink::packet(std::chrono::milliseconds timeout) {
    Bytes header(AgentWire::packetHeaderSize);
    if (!readExact(video_, header.data(), header.size(), timeout)) {
        return std::nullopt;
    }
    Packet p{AgentWire::parsePacketHeader(header), {}};
    // The header gives the payload's length, which has to be read in full or the next call would
    // start in the middle of it.
    p.payload.resize(p.header.size);
    if (!p.payload.empty() && !readExact(video_, p.payload.data(), p.payload.size(), timeout)) {
        return std::nullopt;
    }
    return p;
}

} // namespace obrisk::testing
