#include "App/Status/NettopFeed.h"

#include "Runtime/ChildProcess.h"

#include <stop_token>
#include <system_error>

namespace obrisk {

NettopFeed::NettopFeed(std::string helper, std::vector<std::string> arguments, Clock& clock)
    : helper_(std::move(helper)), arguments_(std::move(arguments)), clock_(clock) { }

std::unique_ptr<NetworkStream> NettopFeed::samples() {
    auto samples = std::make_shared<NetworkSamples>(clock_);
    std::shared_ptr<ChildProcess> child;
    try {
        // A terminal, not a pipe: the helper writes each sample as it is taken either way, but
        // a tool in its place may hold its output back from a pipe.
        child = std::make_shared<ChildProcess>(ChildProcess::Launch{.executable = helper_,
                                                                    .arguments = arguments_,
                                                                    .output = ChildProcess::Output::terminal},
                                               clock_);
    } catch (const std::system_error&) {
        samples->end();
        return std::make_unique<NetworkStream>(std::move(samples), nullptr);
    }
    auto reading = std::make_shared<std::stop_source>();
    child->readOutput(
        [samples, parser = std::make_shared<NettopParser>()](std::string_view bytes) {
            if (bytes.empty()) {
                samples->end();
                return;
            }
            std::vector<NetworkBlock> blocks = parser->feed(bytes);
            if (!blocks.empty()) {
                samples->deliver(std::move(blocks.back()));
            }
        },
        reading->get_token());
    child->exit().whenSettled([samples](const ChildProcess::Exit&) { samples->end(); });
    return std::make_unique<NetworkStream>(samples, [child, reading] {
        reading->request_stop();
        child->terminate(stopGrace);
    });
}

} // namespace obrisk
