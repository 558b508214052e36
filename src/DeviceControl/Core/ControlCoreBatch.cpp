#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlArgs.h"

namespace obrisk {

boost::asio::awaitable<ControlReply> ControlCore::batch(ControlClientID client, const ControlArgs& args,
                                                        ControlMeter& meter, CallContext context) {
    const JSONValue* calls = args.given("calls");
    const JSONArray* list = calls ? calls->asArray() : nullptr;
    if (!list || list->empty() || list->size() > 64) {
        throw ControlInvalid("calls must be a list of 1 to 64 calls.");
    }
    const JSONValue* batchDevice = nullptr;
    // A null deviceId is still handed on: inner calls see exactly what the batch was given.
    if (auto found = args.values().find("deviceId"); found != args.values().end()) {
        batchDevice = &found->second;
    }

    JSONArray results;
    std::string binary;
    bool failed = false;
    std::int64_t complete = 0;
    for (const JSONValue& element : *list) {
        const JSONValue* method = element["method"];
        if (!element.asObject() || !method || !method->asString()) {
            throw ControlInvalid("Each call needs a method.");
        }
        std::string name = *method->asString();
        if (name == "device_batch" || name == "hello") {
            throw ControlInvalid(name + " can't be inside a batch.");
        }
        const JSONValue* givenParams = element["params"];
        JSONObject params = givenParams && givenParams->asObject() ? *givenParams->asObject() : JSONObject{};
        if (!params.contains("deviceId") && batchDevice) {
            params["deviceId"] = *batchDevice;
        }

        JSONObject entry{{"method", JSONValue(name)}};
        std::exception_ptr failure;
        if (context.isCancelled()) {
            failure = std::make_exception_ptr(Cancelled());
        } else {
            try {
                ControlReply reply =
                    co_await handleOnStrand(client, name, JSONValue(std::move(params)), meter, context);
                // The joined pictures are one reply, which waits whole for its client: bounded as the
                // number of calls is, at the call that would pass the bound (what it did stays done).
                if (reply.binary.size() > ControlReply::maxJoinedBinaryBytes - binary.size()) {
                    throw ControlInvalid(
                        "A batch's binary parts may hold " +
                        std::to_string(ControlReply::maxJoinedBinaryBytes >> 20) + " MiB at most; call " +
                        std::to_string(complete + 1) + " (" + name +
                        ") would pass that. Ask for fewer or smaller pictures in one batch.");
                }
                entry["result"] = std::move(reply.json);
                if (!reply.binary.empty()) {
                    entry["binary"] = JSONValue(
                        JSONObject{{"offset", JSONValue(static_cast<std::int64_t>(binary.size()))},
                                   {"length", JSONValue(static_cast<std::int64_t>(reply.binary.size()))}});
                    binary += reply.binary;
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            entry["error"] = controlErrorJSON(failure);
            results.emplace_back(std::move(entry));
            failed = true;
            break;
        }
        results.emplace_back(std::move(entry));
        ++complete;
    }
    co_return ControlReply{JSONValue(JSONObject{{"results", JSONValue(std::move(results))},
                                                {"complete", JSONValue(complete)},
                                                {"failed", JSONValue(failed)}}),
                           std::move(binary)};
}

} // namespace obrisk
