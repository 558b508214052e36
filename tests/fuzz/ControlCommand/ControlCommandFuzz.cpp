// The command line of obrisk-devices: a typed line split into words, and words given as argv
// (NUL-separated here), parse into a tool call or fail with ParseFailure; a call names a tool
// of the catalogue.
#include "DeviceControl/Catalogue/ControlCommand.h"
#include "DeviceControl/Catalogue/ControlTools.h"
#include "FuzzCheck.h"

namespace {

void parse(const std::vector<std::string>& words) {
    using namespace obrisk;
    try {
        ControlCommand command = ControlCommand::parse(words);
        fuzz::check(ControlTools::names().contains(command.tool), "the tool is in the catalogue");
        (void)command.needsLease();
    } catch (const ControlCommand::ParseFailure&) { }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view input = fuzz::text(data, size);
    parse(ControlCommand::words(input));
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = std::min(input.find('\0', start), input.size());
        argv.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    parse(argv);
    return 0;
}
