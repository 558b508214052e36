#include "DeviceControl/Socket/ControlHandshake.h"

#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlLauncher.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/JSONValue.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::ControlHandshake {

namespace {

struct Accepted { };
struct Replaced { };
struct Refused {
    std::string message;
};
using Verdict = std::variant<Accepted, Replaced, Refused>;

void setReceiveTimeout(int descriptor, std::chrono::milliseconds patience) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
    timeval timeout{micros / 1000000, micros % 1000000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// 0 when the system cannot tell.
long peerProcess(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return 0;
    }
    return peer.pid;
}

std::optional<JSONValue> exchange(ControlFrame::Reader& reader, int descriptor, int id, const char* method,
                                  JSONValue params) {
    auto request = JSONValue::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    if (!ControlFrame::write(descriptor, request.encoded(), {})) {
        return std::nullopt;
    }
    auto read = reader.read(ControlFrame::Limits::response);
    auto* frame = std::get_if<ControlFrame>(&read);
    if (!frame) {
        return std::nullopt;
    }
    try {
        return JSONValue::parse(frame->json);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

const JSONValue* resultMember(const std::optional<JSONValue>& answer, std::string_view name) {
    const JSONValue* result = answer ? (*answer)["result"] : nullptr;
    return result ? (*result)[name] : nullptr;
}

Verdict verify(int descriptor, const Options& options) {
    // The server only ever answers, so nothing is left buffered once an answer is taken.
    ControlFrame::Reader reader(descriptor);
    JSONObject helloParams;
    if (options.clientName) {
        helloParams.emplace("client", *options.clientName);
    }
    auto hello = exchange(reader, descriptor, 0, "hello", JSONValue(std::move(helloParams)));
    if (!hello) {
        return Refused{"The Obrisk Devices helper (pid " + std::to_string(peerProcess(descriptor)) +
                       ") accepted the connection but didn't answer. Stop that process and retry."};
    }
    if (!options.build) {
        return Accepted{};
    }
    const std::string& own = *options.build;
    std::string pid = std::to_string(peerProcess(descriptor));
    const JSONValue* buildValue = resultMember(hello, "build");
    const std::string* build = buildValue ? buildValue->asString() : nullptr;
    if (!build) {
        return Refused{"The Obrisk Devices helper (pid " + pid +
                       ") is older than build checks and may run different code than this client (build " +
                       own + "). Stop that process and retry."};
    }
    if (*build == own) {
        return Accepted{};
    }
    auto replace = exchange(reader, descriptor, 1, "control_replace", JSONValue(JSONObject{}));
    if (!replace) {
        return Refused{"The Obrisk Devices helper (pid " + pid + ", build " + *build +
                       ") didn't answer a request to exit. This client is build " + own +
                       ". Stop that process and retry."};
    }
    const JSONValue* replaced = resultMember(replace, "replaced");
    if (replaced && replaced->asBool() == std::optional<bool>(true)) {
        char byte;
        while (::read(descriptor, &byte, 1) < 0 && errno == EINTR) { }
        return Replaced{};
    }
    const JSONValue* reasonValue = resultMember(replace, "reason");
    const std::string* reason = reasonValue ? reasonValue->asString() : nullptr;
    return Refused{"Obrisk Devices (pid " + pid + ") is build " + *build + " and this client is build " +
                   own + ". " + (reason ? *reason : std::string("It refused."))};
}

// Runs the verification with the answer time-out in place, and always takes it off again.
Verdict verifyConnection(int descriptor, const Options& options) {
    setReceiveTimeout(descriptor, options.answerPatience);
    Verdict verdict = verify(descriptor, options);
    setReceiveTimeout(descriptor, std::chrono::milliseconds(0));
    return verdict;
}

} // namespace

Launch defaultLaunch() {
    return [](std::string_view path) {
        return ControlLauncher::launchAndConnect(path, std::chrono::seconds(20));
    };
}

Outcome connect(std::string_view path, const Options& options, const Launch& launch) {
    int descriptor = ControlSocket::connect(path);
    if (descriptor < 0) {
        descriptor = launch(path);
        if (descriptor < 0) {
            return Failed{"Obrisk Devices isn't running and couldn't be started."};
        }
    }
    Verdict verdict = verifyConnection(descriptor, options);
    if (std::holds_alternative<Accepted>(verdict)) {
        return Connected{descriptor};
    }
    ::close(descriptor);
    if (auto* refused = std::get_if<Refused>(&verdict)) {
        return Failed{refused->message};
    }
    descriptor = launch(path);
    if (descriptor < 0) {
        return Failed{"The old Obrisk Devices helper exited, but a new one couldn't be started."};
    }
    if (std::holds_alternative<Accepted>(verifyConnection(descriptor, options))) {
        return Connected{descriptor};
    }
    ::close(descriptor);
    return Failed{"The helper at " + std::string(path) +
                  " still doesn't match this client's build after being replaced."};
}

} // namespace obrisk::ControlHandshake
