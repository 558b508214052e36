#pragma once

// What the pictures of a call's reply will hold, foreseen from its request as the connection hands
// it over: a 140-byte device_screenshot answers a picture of hundreds of kilobytes, and a batch of
// 64 of them some twenty megabytes, so a client's cap on what waits for it counts a call by its
// pictures from the start, not by its request.
//
// A picture call is foreseen as the last call of its method and picture arguments on its device
// answered: its picture's pixels, four bytes each (what the call holds while it makes the picture),
// or the picture's bytes when they are more; before there is one, as the largest picture its
// arguments allow (which for any real screen passes a connection's cap, so that such a call runs
// alone until its size is known). A batch is foreseen as the sum of its calls, each on its own device
// or the batch's; a pair call as its own last answer, or twice what its call would be. Every other
// call is foreseen as nothing.
//
//   ControlReplySizes sizes;
//   std::size_t bytes = sizes.foresee(client, "device_batch", &params);   // any thread
//   auto key = ControlReplySizes::keyOf(client, method, &params);         // before the call runs
//   if (key) sizes.note(*key, reply);                                     // once it answered

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/JSONValue.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace obrisk {

class ControlReplySizes {
public:
    // What the reply to `method` with `params` (none: no params) will hold beyond its JSON part.
    // Any thread, while calls note what they answered.
    std::size_t foresee(ControlClientID client, std::string_view method, const JSONValue* params) const;

    // Where a call's picture size is kept, for a call that answers pictures; taken before the call
    // runs, with its params as they reach the router.
    static std::optional<std::string> keyOf(ControlClientID client, std::string_view method,
                                            const JSONValue* params);
    // Notes what a call's pictures came to, for the next call of that key.
    void note(const std::string& key, const ControlReply& reply);

    // How many sizes are kept at most: the keys come from real devices and the picture arguments
    // agents pass, and once that many differ the notes start afresh.
    static constexpr std::size_t maxNotes = 256;

private:
    std::size_t foreseeOne(ControlClientID client, std::string_view method, const JSONValue* params,
                           const JSONValue* batchDevice) const;
    std::optional<std::size_t> noted(const std::string& key) const;

    mutable std::mutex lock_;
    std::unordered_map<std::string, std::size_t> notes_; // under lock_
};

} // namespace obrisk
