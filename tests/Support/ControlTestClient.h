#pragma once

#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

namespace obrisk::testing {

// The 8 header bytes of a frame announcing these part lengths.
inline std::string frameHeader(std::uint32_t json, std::uint32_t binary) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char(json >> (24 - 8 * i));
        bytes[4 + i] = char(binary >> (24 - 8 * i));
    }
    return bytes;
}

// `bytes` as pieces of one byte each, for a reader that must take a frame however it arrives.
inline std::vector<std::string> oneByteEach(const std::string& bytes) {
    std::vector<std::string> pieces;
    for (char c : bytes) {
        pieces.emplace_back(1, c);
    }
    return pieces;
}

// A raw client of the control socket.
class TestClient {
public:
    explicit TestClient(const std::string& path) : descriptor_(ControlSocket::connect(path)) { }
    // The client's end of a socket made otherwise (a socket pair), owned from now on.
    struct Adopted {
        int descriptor;
    };
    explicit TestClient(Adopted end) : descriptor_(end.descriptor) { }
    ~TestClient() { close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }

    void send(const std::string& json, const std::string& binary = {}) {
        EXPECT_TRUE(ControlFrame::write(descriptor_, json, binary));
    }
    void sendRaw(const std::string& bytes) {
        EXPECT_EQ(::write(descriptor_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // One request; the id and method as given, params only when given.
    void call(const JSONValue& id, const std::string& method,
              std::optional<JSONValue> params = std::nullopt) {
        JSONObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (params) {
            request.emplace("params", *params);
        }
        send(JSONValue(std::move(request)).encoded());
    }
    void notify(const std::string& method) {
        send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", method}}).encoded());
    }

    ControlFrame::ReadResult read() {
        return ControlFrame::read(descriptor_, ControlFrame::Limits::response);
    }

    // The next frame; an empty frame (and a test failure) when there is none.
    ControlFrame frame() {
        auto result = read();
        if (auto* frame = std::get_if<ControlFrame>(&result)) {
            return std::move(*frame);
        }
        ADD_FAILURE() << "no frame: the stream ended";
        return {};
    }
    JSONValue reply() { return JSONValue::parse(frame().json); }

    // True when the server ended the stream with nothing more written. A server that closes with
    // unread request bytes resets the connection instead of ending it; no byte arrives either way.
    bool closedWithoutAByte() {
        char byte;
        ssize_t got = ::read(descriptor_, &byte, 1);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    void close() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_;
};

} // namespace obrisk::testing
