#pragma once

// What the shell shows of the agents, read from the app's agent presence: which agent drives a
// device and its newest call there, the state of a lease being let go of, the newest finished call,
// and Take Control Back. The allow-all switch is the control plane's; its caller adds it.
//
//   DevicesShellAgents::Hooks agents = shellAgents(hooks->presence());
//   agents.mayUseAllVirtualDevices = [&plane] { return plane.mayUseAllVirtualDevices(); };
//   shellModel.agents().setHooks(std::move(agents));
//
// The hooks hold the presence weakly: once it has gone they read as no agent at all. Main thread only.

#include "App/Shell/ViewModel/DevicesShellAgents.h"

#include <memory>

namespace obrisk {

class AgentPresence;

DevicesShellAgents::Hooks shellAgents(const std::shared_ptr<AgentPresence>& presence);

} // namespace obrisk
