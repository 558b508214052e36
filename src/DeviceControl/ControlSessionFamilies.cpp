// Verb families whose own files have not landed yet: each refuses its tools as not offered, so the
// router, the capability report and the agents see one honest answer. A family's file replaces its
// definition here.

#include "DeviceControl/ControlSession.h"

#include <set>

namespace obrisk {

boost::asio::awaitable<ControlReply> ControlSession::utilityCall(std::string tool, ControlArgs, ControlMeter&,
                                                                 CallContext)
{
    throw notYet(kind_, tool);
    co_return ControlReply{};
}

boost::asio::awaitable<ControlReply> ControlSession::agentVerb(std::string tool, ControlArgs, ControlMeter&,
                                                               CallContext)
{
    throw notYet(kind_, tool);
    co_return ControlReply{};
}

boost::asio::awaitable<ControlReply> ControlSession::change(std::string tool, ControlArgs, ControlMeter&, CallContext)
{
    static const std::set<std::string, std::less<>> stateChanges{
        "device_install",     "device_uninstall",   "device_launch",     "device_terminate",
        "device_open_url",    "device_clipboard_set", "device_orientation", "device_appearance",
        "device_location",    "device_permission",  "device_push_file",  "device_pull_file"};
    if (!stateChanges.contains(tool))
        throw ControlInvalid(ControlInvalid::Kind::unknownMethod, tool + " is not a tool.");
    throw notYet(kind_, tool);
    co_return ControlReply{};
}

} // namespace obrisk
