// A client process of the control socket for the end-to-end tests, printing each reply on a line
// of its own.
//
//   control_core_test_client SOCKET DEVICE
//       says hello, opens DEVICE with an owner, taps it and closes it with linger; prints each
//       reply's JSON
//   control_core_test_client SOCKET DEVICE CALLS
//       CALLS is a JSON array of {"method", "params"}; prints {"reply": JSON, "binary": hex} for each

#include "HexText.h"

#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Signals.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace obrisk;

int main(int argc, char** argv) {
    ignoreSigpipe();
    if (argc != 3 && argc != 4) {
        return 2;
    }
    int descriptor = ControlSocket::connect(argv[1]);
    if (descriptor < 0) {
        return 3;
    }
    std::string device = argv[2];
    std::vector<JSONValue> calls;
    if (argc == 4) {
        calls = *JSONValue::parse(argv[3]).asArray();
    } else {
        calls = {
            JSONValue(
                JSONObject{{"method", "hello"}, {"params", JSONValue(JSONObject{{"client", "e2e agent"}})}}),
            JSONValue(JSONObject{{"method", "device_open"},
                                 {"params", JSONValue(JSONObject{{"deviceId", device}, {"owner", "e2e"}})}}),
            JSONValue(
                JSONObject{{"method", "device_tap"},
                           {"params", JSONValue(JSONObject{{"deviceId", device}, {"x", 0.5}, {"y", 0.5}})}}),
            JSONValue(JSONObject{{"method", "device_close"},
                                 {"params", JSONValue(JSONObject{{"deviceId", device}, {"linger", true}})}}),
        };
    }
    std::int64_t id = 0;
    for (const JSONValue& call : calls) {
        JSONObject request = *call.asObject();
        request.emplace("jsonrpc", "2.0");
        request.emplace("id", ++id);
        if (!ControlFrame::write(descriptor, JSONValue(std::move(request)).encoded(), {})) {
            return 4;
        }
        auto read = ControlFrame::read(descriptor, ControlFrame::Limits::response);
        auto* frame = std::get_if<ControlFrame>(&read);
        if (!frame) {
            return 5;
        }
        if (argc == 4) {
            std::printf("%s\n", JSONValue(JSONObject{{"reply", JSONValue::parse(frame->json)},
                                                     {"binary", obrisk::testing::hex(frame->binary)}})
                                    .encoded()
                                    .c_str());
        } else {
            std::printf("%s\n", frame->json.c_str());
        }
    }
    ::close(descriptor);
    return 0;
}
