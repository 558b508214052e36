// obrisk-devices: the command line through which agents and people drive the app's devices. This
// small program speaks the control wire itself and hands the rest to obrisk-devices-full.

#include "CLI/CLIEntry.h"
#include "CLI/Thin/ThinHandOff.h"
#include "Runtime/Signals.h"

int main(int argc, char** argv) {
    obrisk::ignoreSigpipe();
    using namespace obrisk;
    const auto handOff = [argv] { return ThinHandOff::replaceWith(ThinHandOff::fullCommandLine, argv); };
    if (ThinHandOff::ownerNeedsFullRules()) {
        return handOff();
    }
    const CLIEntry::Modes modes{
        .installer = [&](const std::vector<std::string>&) { return handOff(); },
        .performance = [&](const std::string&, const std::vector<std::string>&) { return handOff(); },
    };
    return CLIEntry::run({argv + 1, argv + argc}, modes);
}
