#pragma once

// The command-line tool's side of one control-socket connection: numbered JSON-RPC requests, one
// reply each, error replies as one line of text, results printed the way an agent or a person
// reads them, images written to files, and lease sessions that read commands from standard input.
//
//   CLIClient client(descriptor);                      // after the handshake; owns the descriptor
//   auto outcome = client.run("device_list", {});      // success (result, binary) or failure text
//   bool fine = client.perform(ControlCommand::parse(words));   // prints; false on failure
//   int status = client.session("sim:UDID", true);     // reads the client's input to its end
//
// Requests are strictly sequential and block until their reply has been read.

#include "DeviceControl/Catalogue/ControlCommand.h"
#include "DeviceControl/Socket/ControlFrame.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OwnedDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class CLIClient {
public:
    // Where the client reads session lines and writes what it prints.
    struct Streams {
        std::istream& in;
        std::ostream& out;
        std::ostream& err;
    };
    static Streams standardStreams();

    struct Outcome {
        bool succeeded = false;
        JSONValue result; // success: the reply's "result" (null when absent)
        std::string binary; // success: the frame's binary part
        std::string failure; // failure: one line, "<kind>: <message>"
    };

    static constexpr std::string_view lostConnection =
        "unavailable: the connection to Obrisk Devices was lost.";

    explicit CLIClient(int descriptor);
    CLIClient(int descriptor, Streams streams);
    ~CLIClient();
    CLIClient(const CLIClient&) = delete;
    CLIClient& operator=(const CLIClient&) = delete;

    // One call; params is always sent as an object.
    Outcome run(std::string_view method, JSONObject params);
    // Performs and prints a parsed command; false when the call failed, its image could not be
    // written, or a check answered no.
    bool perform(ControlCommand command);
    // After a lost connection: a new connection to the same app process (no handshake), with a
    // receive time-out of `timeout`. False without a known peer or when another process answers.
    bool reconnectToPeer(std::chrono::seconds timeout);
    bool reconnectToPeer(std::chrono::seconds timeout, const std::string& socketPath);
    // A reply that does not arrive within `timeout` ends the call as a lost connection.
    void setReceiveTimeout(std::chrono::seconds timeout);
    // Keeps `device` leased while it performs one command per input line; releases it at the end
    // of input. The process exit status: 1 when anything failed, else 0.
    int session(const std::string& device, bool pooled);

    std::optional<pid_t> peerPID() const { return peerPID_; }
    bool connectionLost() const { return connectionLost_; }

    // The owner identity sent with device_open: OBRISK_DEVICES_OWNER cut to 80 characters when set
    // and not empty, else "cli:<real user id>". Computed once per process.
    static const std::string& owner();
    static std::string ownerFrom(const char* variable, uid_t user);
    static constexpr const char* ownerVariable = "OBRISK_DEVICES_OWNER";
    static constexpr std::size_t ownerLength = 80;

    // The one line an error reply becomes.
    static std::string failureText(const JSONValue& reply);
    // What a successful result without an image prints as: a snapshot's text, OCR text when `raw`,
    // else the result as compact JSON with sorted keys.
    static std::string rendered(std::string_view tool, const JSONValue& result, bool raw);
    // Whether a successful result of `tool` with these params counts as success: the performance
    // checks (preflight, guest-health, verify) answer through "ready" and "matches".
    static bool checkPassed(std::string_view tool, const JSONObject& params, const JSONValue& result);
    // The file an image goes to without --out: obrisk-screenshot.png for a result whose "format" is
    // "png", else .jpg.
    static std::string defaultImageName(const JSONValue& result);

private:
    OwnedDescriptor descriptor_;
    ControlFrame::Reader reader_; // replies, read from descriptor_
    Streams streams_;
    std::optional<pid_t> peerPID_;
    long long nextID_ = 1;
    bool connectionLost_ = false;
};

} // namespace obrisk
