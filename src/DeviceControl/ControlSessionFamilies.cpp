// Verb families whose own files have not landed yet: each refuses its tools as not offered, so the
// router, the capability report and the agents see one honest answer. A family's file replaces its
// definition here.

#include "DeviceControl/ControlSession.h"

#include <set>

namespace obrisk {

boost::asio::awaitable<ControlReply> ControlSession::agentVerb(std::string tool, ControlArgs, ControlMeter&,
                                                               CallContext)
{
    throw notYet(kind_, tool);
    co_return ControlReply{};
}

} // namespace obrisk
