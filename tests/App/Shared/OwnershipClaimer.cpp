// Another process of the reservation tests. It waits for a line on standard input, then acts on
// the store and prints one line, then holds what it claimed until its input ends:
//
//   ownership_test_claimer <database> claim <resource> <label>           claimed <token> | refused <text>
//   ownership_test_claimer <database> emulator <avd> <serial> <pid> <label>   the same, for an emulator
//   operation ownership_test_claimer <database> hold                                 held (just a live
//   process)
//
// When its input ends it lets go of a claim and prints "released".

#include "App/Shared/DeviceOwnership.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string line;
    std::getline(std::cin, line);
    obrisk::DeviceOwnership store{std::filesystem::path(argv[1])};
    std::string mode = argv[2];
    std::optional<obrisk::DeviceReservation> claimed;
    std::optional<obrisk::DeviceOwnership::EmulatorOperation> operation;
    try {
        if (mode == "claim" && argc == 5) {
            claimed = store.claim(argv[3], argv[4]);
            std::printf("claimed %s\n", claimed->token.c_str());
        } else if (mode == "emulator" && argc == 7) {
            operation = store.claimEmulatorOperation(argv[3], argv[4], std::stoi(argv[5]), argv[6]);
            std::printf("claimed %s\n", operation->token.c_str());
        } else if (mode == "hold") {
            std::printf("held\n");
        } else {
            return 2;
        }
    } catch (const std::exception& failure) {
        std::printf("refused %s\n", failure.what());
    }
    std::fflush(stdout);
    while (std::getline(std::cin, line)) { }
    if (claimed) {
        store.release(*claimed);
    }
    if (operation) {
        store.releaseEmulatorOperation(*operation);
    }
    std::printf("released\n");
    return 0;
}
