#include "CLI/MCPServer.h"

#include "CLI/ToolCatalogue.h"
#include "DeviceControl/Catalogue/ControlCommand.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlHandshake.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <istream>
#include <ostream>
#include <utility>

namespace obrisk {

namespace {

// Protocol revisions this server speaks; a client asking for another gets the newest.
constexpr std::array<std::string_view, 4> protocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                              "2024-11-05"};

constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;

// A malformed request, answered as a JSON-RPC error.
struct ProtocolError {
    int code;
    std::string message;
};

JSONValue errorReply(const JSONValue& id, int code, const std::string& message) {
    return JSONValue::object({{"jsonrpc", "2.0"},
                              {"id", id},
                              {"error", JSONValue::object({{"code", code}, {"message", message}})}});
}

JSONValue textContent(std::string text) {
    return JSONValue::object({{"type", "text"}, {"text", std::move(text)}});
}

JSONValue imageContent(std::string_view bytes, const JSONValue* format) {
    const bool png = format && format->asString() && *format->asString() == "png";
    return JSONValue::object(
        {{"type", "image"}, {"data", text::base64(bytes)}, {"mimeType", png ? "image/png" : "image/jpeg"}});
}

// The pictures of a reply's binary part. A pair call's part holds its members' pictures one after the
// other, each located by its member's "binary" offset and length and typed by its own "format"; any
// other reply's part is one picture of the reply's format.
JSONArray imagesOf(const JSONValue& result, const std::string& binary) {
    JSONArray images;
    bool located = false;
    for (const char* member : {"ios", "android"}) {
        const JSONValue* part = result[member];
        const JSONValue* where = part ? (*part)["binary"] : nullptr;
        if (!where) {
            continue;
        }
        located = true;
        const JSONValue* offset = (*where)["offset"];
        const JSONValue* length = (*where)["length"];
        const auto from = offset ? offset->asInt() : std::nullopt;
        const auto count = length ? length->asInt() : std::nullopt;
        if (!from || !count || *from < 0 || *count < 0 ||
            static_cast<std::uint64_t>(*from) + static_cast<std::uint64_t>(*count) > binary.size()) {
            continue;
        }
        const JSONValue* reply = (*part)["result"];
        images.push_back(imageContent(std::string_view(binary).substr(static_cast<std::size_t>(*from),
                                                                      static_cast<std::size_t>(*count)),
                                      reply ? (*reply)["format"] : nullptr));
    }
    if (!located) {
        images.push_back(imageContent(binary, result["format"]));
    }
    return images;
}

JSONValue toolResult(JSONArray content, bool isError) {
    JSONObject result{{"content", JSONValue(std::move(content))}};
    if (isError) {
        result.emplace("isError", true);
    }
    return JSONValue(std::move(result));
}

} // namespace

MCPServer::Connect MCPServer::handshakeConnector() {
    return
        [](const std::optional<std::string>& name) -> std::variant<std::unique_ptr<CLIClient>, std::string> {
            ControlHandshake::Options options;
            options.clientName = name;
            options.build = ControlBuild::own();
            auto outcome = ControlHandshake::connect(ControlSocketPath::current(), options,
                                                     ControlHandshake::defaultLaunch());
            if (auto* failed = std::get_if<ControlHandshake::Failed>(&outcome)) {
                return failed->message;
            }
            return std::make_unique<CLIClient>(std::get<ControlHandshake::Connected>(outcome).descriptor);
        };
}

MCPServer::MCPServer(Connect connect) : connect_(std::move(connect)) { }

JSONValue MCPServer::initialize(const JSONObject& params) {
    if (auto info = params.find("clientInfo"); info != params.end()) {
        if (const JSONValue* name = info->second["name"];
            name && name->asString() && !name->asString()->empty()) {
            clientName_ = *name->asString();
        }
    }
    std::string_view version = protocolVersions.front();
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->second.asString()) {
        auto known = std::find(protocolVersions.begin(), protocolVersions.end(), *asked->second.asString());
        if (known != protocolVersions.end()) {
            version = *known;
        }
    }
    return JSONValue::object({
        {"protocolVersion", std::string(version)},
        {"capabilities", JSONValue::object({{"tools", JSONValue::object({{"listChanged", false}})}})},
        {"serverInfo",
         JSONValue::object({{"name", "obrisk"}, {"version", ControlBuild::own().value_or("dev")}})},
    });
}

JSONValue MCPServer::callTool(const JSONObject& params) {
    auto nameMember = params.find("name");
    const std::string* name = nameMember == params.end() ? nullptr : nameMember->second.asString();
    if (!name) {
        throw ProtocolError{invalidParams, "tools/call needs the tool's name."};
    }
    if (!ToolCatalogue::isTool(*name)) {
        throw ProtocolError{invalidParams, "Unknown tool: " + controlEcho(*name)};
    }
    ControlCommand command{*name, {}};
    if (auto arguments = params.find("arguments"); arguments != params.end() && !arguments->second.isNull()) {
        if (!arguments->second.asObject()) {
            throw ProtocolError{invalidParams, "The arguments of " + *name + " must be an object."};
        }
        command.params = *arguments->second.asObject();
    }

    if (!client_) {
        auto connected = connect_(clientName_);
        if (auto* failure = std::get_if<std::string>(&connected)) {
            return toolResult({textContent(*failure)}, true);
        }
        client_ = std::move(std::get<std::unique_ptr<CLIClient>>(connected));
    }
    CLIClient& client = *client_;
    // The next call connects afresh when this one finds the app gone; the app let go of what this
    // connection held.
    struct DropWhenLost {
        std::unique_ptr<CLIClient>& client;
        std::vector<std::string>& opened;
        ~DropWhenLost() {
            if (client && client->connectionLost()) {
                client.reset();
                opened.clear();
            }
        }
    } dropWhenLost{client_, opened_};

    auto device = command.params.find("deviceId");
    const bool leased = command.needsLease() && device != command.params.end();
    const JSONValue deviceId = leased ? device->second : JSONValue();
    if (leased) {
        // Also when this session opened it before: a lease the app ended since is taken again.
        auto opened =
            client.run("device_open", JSONObject{{"deviceId", deviceId}, {"owner", CLIClient::owner()}});
        if (!opened.succeeded) {
            return toolResult({textContent(opened.failure)}, true);
        }
        if (const std::string* id = deviceId.asString();
            id && std::find(opened_.begin(), opened_.end(), *id) == opened_.end()) {
            opened_.push_back(*id);
        }
    }
    CLIClient::Outcome outcome = client.run(command.tool, command.params);
    if (outcome.succeeded && (command.tool == "device_close" || command.tool == "device_release") &&
        device != command.params.end() && device->second.asString()) {
        std::erase(opened_, *device->second.asString());
    }
    JSONArray content;
    if (!outcome.succeeded) {
        content.push_back(textContent(outcome.failure));
    } else if (!outcome.binary.empty()) {
        content = imagesOf(outcome.result, outcome.binary);
        content.push_back(textContent(outcome.result.encoded()));
    } else {
        content.push_back(textContent(CLIClient::rendered(command.tool, outcome.result, false)));
    }
    const bool failed =
        !outcome.succeeded || !CLIClient::checkPassed(command.tool, command.params, outcome.result);
    return toolResult(std::move(content), failed);
}

std::vector<std::string> MCPServer::closeOpened() {
    std::vector<std::string> failures;
    const std::vector<std::string> opened = std::exchange(opened_, {});
    for (const std::string& id : opened) {
        if (!client_ || client_->connectionLost()) {
            break; // the app let go of them with the connection
        }
        auto closed = client_->run("device_close", JSONObject{{"deviceId", id}, {"linger", true}});
        if (!closed.succeeded) {
            failures.push_back(closed.failure);
        }
    }
    return failures;
}

MCPServer::~MCPServer() {
    closeOpened();
}

std::optional<JSONValue> MCPServer::handle(const JSONValue& message) {
    const JSONValue* idMember = message["id"];
    const JSONValue id = idMember ? *idMember : JSONValue();
    const JSONValue* method = message["method"];
    const bool validID = !idMember || idMember->asString() || idMember->kind() == JSONValue::Kind::integer;
    if (!message.asObject() || message["jsonrpc"] == nullptr || *message["jsonrpc"] != JSONValue("2.0") ||
        !validID || (method && !method->asString())) {
        return errorReply(validID ? id : JSONValue(), invalidRequest, "Invalid Request");
    }
    if (!method) {
        return std::nullopt; // a reply to a request this server never sends
    }
    const JSONValue* paramsMember = message["params"];
    if (paramsMember && !paramsMember->asObject()) {
        return idMember ? std::optional(errorReply(id, invalidParams, "params must be an object."))
                        : std::nullopt;
    }
    const JSONObject params = paramsMember ? *paramsMember->asObject() : JSONObject{};
    const std::string& name = *method->asString();
    if (!idMember) {
        return std::nullopt; // notifications: initialized, cancelled and the like need no answer
    }
    try {
        JSONValue result;
        if (name == "initialize") {
            result = initialize(params);
        } else if (name == "ping") {
            result = JSONObject{};
        } else if (name == "tools/list") {
            result = JSONValue::object({{"tools", ToolCatalogue::mcpList()}});
        } else if (name == "tools/call") {
            result = callTool(params);
        } else {
            return errorReply(id, methodNotFound, "Method not found: " + controlEcho(name));
        }
        return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    } catch (const ProtocolError& error) {
        return errorReply(id, error.code, error.message);
    }
}

std::optional<std::string> MCPServer::handleLine(std::string_view line) {
    JSONValue message;
    try {
        message = JSONValue::parse(line);
    } catch (const JSONParseError&) {
        return errorReply(JSONValue(), parseError, "Parse error").encoded();
    }
    auto reply = handle(message);
    return reply ? std::optional(reply->encoded()) : std::nullopt;
}

int MCPServer::serve(std::istream& in, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        if (auto reply = handleLine(line)) {
            out << *reply << '\n';
            out.flush();
            if (!out) {
                closeOpened();
                return 1; // the agent program went away
            }
        }
    }
    // Nobody reads the output any more: a close that failed is told on the error stream.
    bool closed = true;
    for (const std::string& failure : closeOpened()) {
        std::cerr << failure << '\n';
        closed = false;
    }
    return closed ? 0 : 1;
}

} // namespace obrisk
