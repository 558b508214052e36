#include "CLI/CLIClient.h"

#include "DeviceControl/Protocol/ControlPeer.h"
#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace obrisk {

namespace {

const std::string* stringMember(const JSONValue* value, std::string_view key) {
    const JSONValue* member = value ? (*value)[key] : nullptr;
    return member ? member->asString() : nullptr;
}

bool isTrue(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member && member->asBool() == std::optional<bool>(true);
}

// OCR text as lines: the whole "text" when the reader gave one, else each block's text.
std::string rawOCRText(const JSONValue& result) {
    if (const std::string* text = stringMember(&result, "text")) {
        return *text;
    }
    std::string joined;
    const JSONValue* blocks = result["blocks"];
    const JSONArray* array = blocks ? blocks->asArray() : nullptr;
    bool first = true;
    for (const JSONValue& block : array ? *array : JSONArray{}) {
        if (const std::string* text = stringMember(&block, "text")) {
            if (!first) {
                joined += '\n';
            }
            joined += *text;
            first = false;
        }
    }
    return joined;
}

// The bytes go over the file's old ones where they lie, and only what is left past their end is cut
// off: truncating first hands every block back to the file system and takes them again, which costs
// twenty times the write when a session writes the same picture file again and again. A file that is
// no regular one (a pipe, a terminal) just takes the bytes.
bool writeWholeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            written = false;
        }
    }
    struct stat status { };
    if (written && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        written = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    }
    return ::close(fd) == 0 && written;
}

} // namespace

CLIClient::Streams CLIClient::standardStreams() {
    return {std::cin, std::cout, std::cerr};
}

CLIClient::CLIClient(int descriptor) : CLIClient(descriptor, standardStreams()) { }

CLIClient::CLIClient(int descriptor, Streams streams)
    : descriptor_(descriptor), reader_(descriptor), streams_(streams) {
    if (auto peer = ControlPeer::of(descriptor_.get())) {
        peerPID_ = peer->pid;
    }
}

CLIClient::~CLIClient() = default;

// The rule itself (ownerFrom) is the full program's or the small one's: see CLIOwner.cpp.
const std::string& CLIClient::owner() {
    static const std::string value = ownerFrom(std::getenv(ownerVariable), ::getuid());
    return value;
}

std::string CLIClient::failureText(const JSONValue& reply) {
    const JSONValue* error = reply["error"];
    const std::string* kind = stringMember(error ? (*error)["data"] : nullptr, "kind");
    const std::string* message = stringMember(error, "message");
    return (kind ? *kind : std::string("failed")) + ": " +
           (message ? *message : std::string("The call failed."));
}

CLIClient::Outcome CLIClient::run(std::string_view method, JSONObject params) {
    auto request = JSONValue::object({{"jsonrpc", "2.0"},
                                      {"id", nextID_},
                                      {"method", std::string(method)},
                                      {"params", JSONValue(std::move(params))}});
    ++nextID_;
    Outcome lost{false, {}, {}, std::string(lostConnection)};
    if (!ControlFrame::write(descriptor_.get(), request.encoded(), {})) {
        connectionLost_ = true;
        return lost;
    }
    auto read = reader_.read(ControlFrame::Limits::response);
    auto* frame = std::get_if<ControlFrame>(&read);
    if (!frame) {
        connectionLost_ = true;
        return lost;
    }
    JSONValue reply;
    try {
        reply = JSONValue::parse(frame->json);
    } catch (const JSONParseError&) {
        connectionLost_ = true;
        return lost;
    }
    if (reply["error"]) {
        return {false, {}, {}, failureText(reply)};
    }
    const JSONValue* result = reply["result"];
    return {true, result ? *result : JSONValue(), std::move(frame->binary), {}};
}

std::string CLIClient::rendered(std::string_view tool, const JSONValue& result, bool raw) {
    if (tool == "device_ocr" && raw) {
        return rawOCRText(result);
    }
    if (tool == "device_snapshot") {
        if (const std::string* text = stringMember(&result, "text")) {
            return *text;
        }
    }
    return result.encoded();
}

bool CLIClient::checkPassed(std::string_view tool, const JSONObject& params, const JSONValue& result) {
    if (tool != "perfprobe") {
        return true;
    }
    auto action = params.find("action");
    const std::string* name = action == params.end() ? nullptr : action->second.asString();
    if (!name) {
        return true;
    }
    if (*name == "preflight" || *name == "guest-health") {
        return isTrue(result, "ready");
    }
    if (*name == "verify") {
        return isTrue(result, "matches");
    }
    return true;
}

std::string CLIClient::defaultImageName(const JSONValue& result) {
    const std::string* format = stringMember(&result, "format");
    return format && *format == "png" ? "obrisk-screenshot.png" : "obrisk-screenshot.jpg";
}

bool CLIClient::perform(ControlCommand command) {
    // --out and --raw belong to this tool, not to the call.
    std::optional<std::string> out;
    bool raw = false;
    if (auto found = command.params.find("out"); found != command.params.end()) {
        if (const std::string* path = found->second.asString()) {
            out = *path;
        }
        command.params.erase(found);
    }
    if (auto found = command.params.find("raw"); found != command.params.end()) {
        raw = found->second.asBool().value_or(false);
        command.params.erase(found);
    }

    Outcome outcome = run(command.tool, command.params);
    if (!outcome.succeeded) {
        streams_.err << outcome.failure << '\n';
        return false;
    }
    if (!outcome.binary.empty()) {
        std::string path = out ? *out : defaultImageName(outcome.result);
        if (!writeWholeFile(path, outcome.binary)) {
            streams_.err << "Couldn't write " << path << ".\n";
            return false;
        }
        // The path alone: an image's answer is never printed beside it.
        streams_.out << path << '\n';
    } else {
        streams_.out << rendered(command.tool, outcome.result, raw) << '\n';
    }
    return checkPassed(command.tool, command.params, outcome.result);
}

bool CLIClient::reconnectToPeer(std::chrono::seconds timeout) {
    return reconnectToPeer(timeout, ControlSocketPath::current());
}

bool CLIClient::reconnectToPeer(std::chrono::seconds timeout, const std::string& socketPath) {
    if (!peerPID_) {
        return false;
    }
    OwnedDescriptor descriptor(ControlSocket::connect(socketPath));
    if (!descriptor) {
        return false;
    }
    auto peer = ControlPeer::of(descriptor.get());
    if (!peer || peer->pid != *peerPID_) {
        return false;
    }
    descriptor_ = std::move(descriptor);
    reader_.reset(descriptor_.get());
    setReceiveTimeout(timeout);
    connectionLost_ = false;
    return true;
}

void CLIClient::setReceiveTimeout(std::chrono::seconds timeout) {
    timeval receive{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(descriptor_.get(), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

} // namespace obrisk
