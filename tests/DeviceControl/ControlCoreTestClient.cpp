// A client process of the control socket for the core's end-to-end test: says hello, opens a
// device with an owner, taps it and closes it with linger, printing each reply on a line of its own.
//
//   control_core_test_client SOCKET DEVICE

#include "DeviceControl/ControlFrame.h"
#include "DeviceControl/ControlSocket.h"
#include "DeviceControl/JSONValue.h"
#include "Runtime/Signals.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <variant>

using namespace obrisk;

int main(int argc, char** argv)
{
    ignoreSigpipe();
    if (argc != 3)
        return 2;
    int descriptor = ControlSocket::connect(argv[1]);
    if (descriptor < 0)
        return 3;
    std::string device = argv[2];
    JSONValue calls[] = {
        JSONValue(JSONObject{{"method", "hello"}, {"params", JSONValue(JSONObject{{"client", "e2e agent"}})}}),
        JSONValue(JSONObject{{"method", "device_open"},
                             {"params", JSONValue(JSONObject{{"deviceId", device}, {"owner", "e2e"}})}}),
        JSONValue(JSONObject{{"method", "device_tap"},
                             {"params", JSONValue(JSONObject{{"deviceId", device}, {"x", 0.5}, {"y", 0.5}})}}),
        JSONValue(JSONObject{{"method", "device_close"},
                             {"params", JSONValue(JSONObject{{"deviceId", device}, {"linger", true}})}}),
    };
    std::int64_t id = 0;
    for (const JSONValue& call : calls) {
        JSONObject request = *call.asObject();
        request.emplace("jsonrpc", "2.0");
        request.emplace("id", ++id);
        if (!ControlFrame::write(descriptor, JSONValue(std::move(request)).encoded(), {}))
            return 4;
        auto read = ControlFrame::read(descriptor, ControlFrame::Limits::response);
        auto* frame = std::get_if<ControlFrame>(&read);
        if (!frame)
            return 5;
        std::printf("%s\n", frame->json.c_str());
    }
    ::close(descriptor);
    return 0;
}
