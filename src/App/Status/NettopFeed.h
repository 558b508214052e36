#pragma once

// The network feed of this machine: the `netbytes` helper that ships beside the app, run as one
// long-lived child per stream on a pseudo-terminal, printing every host process's TCP bytes once
// a second; its output is read on a reader thread of the Runtime's and parsed into samples.
//
//   NettopFeed feed(ownFolder + "/netbytes");
//   std::unique_ptr<NetworkStream> stream = feed.samples();   // the child starts now
//
// The stream ends when the child ends, its output closes or it cannot be started (a missing
// helper, no pseudo-terminal left); letting the stream go stops the child. Nothing restarts a
// child: a new one comes only with a new call of samples(). Light header.

#include "App/Status/NetworkFeed.h"

#include <string>
#include <vector>

namespace obrisk {

class NettopFeed final : public NetworkFeed {
public:
    // How long a stopped child has to leave before it is killed.
    static constexpr std::chrono::seconds stopGrace{2};

    // `arguments` follow the helper's path (its sampling interval, in tests).
    explicit NettopFeed(std::string helper, std::vector<std::string> arguments = {},
                        Clock& clock = Clock::live());

    std::unique_ptr<NetworkStream> samples() override;

private:
    std::string helper_;
    std::vector<std::string> arguments_;
    Clock& clock_;
};

} // namespace obrisk
