// obrisk-devices: the command line through which agents and people drive the app's devices.

#include "CLI/CLIEntry.h"
#include "Runtime/Signals.h"

int main(int argc, char** argv) {
    obrisk::ignoreSigpipe();
    return obrisk::CLIEntry::run({argv + 1, argv + argc});
}
