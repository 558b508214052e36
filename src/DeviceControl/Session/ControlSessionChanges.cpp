// State changes: the tools that install, start and stop apps, open links, write the clipboard, turn
// the device and set its appearance, location, permissions and files. Each makes exactly one
// controller call inside the acting wrapper and answers with what it changed; nothing is undone when
// the lease ends. Also the router's last stop, where a name no family claims is refused.

#include "DeviceControl/Session/ControlChange.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

namespace {

boost::asio::awaitable<JSONValue> makeChange(ControlSession& session, ControlChange change,
                                             ControlMeter& meter, std::stop_token stop) {
    JSONValue reply(change.reply);
    auto& controller = *session.controller();
    co_await session.timed(meter, ControlChange::apply(controller, std::move(change), std::move(stop)));
    co_return reply;
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::change(std::string tool, ControlArgs args,
                                                            ControlMeter& meter, CallContext context) {
    ControlChange request = ControlChange::read(tool, args);
    auto appearance = request.appliedAppearance();
    Body body = [this, &meter, request = std::move(request), stop = context.stopToken()](
                    std::optional<ControlTree>) { return makeChange(*this, request, meter, stop); };
    ControlReply reply = co_await acting_.act(std::move(args), meter, std::move(body), std::move(context));
    // What this session last applied, not read back from the device.
    if (appearance) {
        strandState_.appliedSettings.insert_or_assign("appearance", choiceToJSON(*appearance));
    }
    co_return reply;
}

} // namespace obrisk
