#pragma once

// The stdio tool server that agent programs start: the Model Context Protocol (JSON-RPC 2.0, one
// message per line on standard input and output) in front of the control socket. It lists the
// tool catalogue and bridges each tool call to the app. One process is one agent session: a call
// that acts on a device opens it for the owner (an open of a device this connection already holds
// changes nothing), and the device stays open for the calls after it, so what one call started (a
// page's network read, a recording) is there for the next. The devices are closed with linger when
// the input ends, or by the agent's own device_close or device_release. Images come back as image
// content beside the result's JSON.
//
//   MCPServer server(MCPServer::handshakeConnector());
//   return server.serve(std::cin, std::cout);
//
// Messages are handled one at a time, in order; the app is reached (and started when needed) on
// the first tool call, and again after a lost connection (the app let the devices go with it: the
// next call opens its device again).

#include "CLI/CLIClient.h"
#include "Runtime/JSONValue.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

class MCPServer {
public:
    // A connected client, or the one-line reason there is none. The argument is the agent
    // program's name from initialize, which the app shows beside the device it drives.
    using Connect = std::function<std::variant<std::unique_ptr<CLIClient>, std::string>(
        const std::optional<std::string>& name)>;

    // Connects through the handshake of this build, starting the app headless when none answers.
    static Connect handshakeConnector();

    explicit MCPServer(Connect connect);
    // Closes what is still open.
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // One message as read from the input: the reply to write, or nothing (notifications, replies).
    std::optional<std::string> handleLine(std::string_view line);
    std::optional<JSONValue> handle(const JSONValue& message);

    // Answers every line of `in` on `out` until the input ends, then closes the devices it opened
    // (with linger); the process exit status.
    int serve(std::istream& in, std::ostream& out);
    // Closes every device this session opened, with linger; the failures, one line each.
    std::vector<std::string> closeOpened();

private:
    JSONValue callTool(const JSONObject& params);
    JSONValue initialize(const JSONObject& params);

    Connect connect_;
    std::unique_ptr<CLIClient> client_;
    std::optional<std::string> clientName_;
    // The devices this connection opened and has not closed, in the order they were first opened.
    std::vector<std::string> opened_;
};

} // namespace obrisk
