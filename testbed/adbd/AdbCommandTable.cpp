/*
 * Finds who answers a shell command and runs it. `run` peels off prefixes (exec, timeout, env,
 * assignments) by calling itself with the remaining words, then looks the name up among the
 * commands or, for "cmd", the services. Handlers under one name are asked in the order they were
 * added until one returns a status. Limits and variables travel in a copy of the AdbShellIO, so
 * they hold for the prefixed command alone.
 */
#include "AdbCommandTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace obrisk::testbed {

bool adbAssignment(const std::string& word) {
    std::size_t equals = word.find('=');
    // The name must not be empty: all_of is true for an empty range, so "=x" would otherwise pass.
    // The cast matters because isalnum is undefined for negative char values.
    return equals != std::string::npos && equals > 0 &&
           std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

void AdbCommandTable::add(const std::string& name, AdbCommandHandler handler) {
    commands_[name].push_back(std::move(handler));
}

void AdbCommandTable::addService(const std::string& service, AdbCommandHandler handler) {
    services_[service].push_back(std::move(handler));
}

void AdbCommandTable::addServiceAs(const std::string& service, const std::string& name) {
    // The service was matched by the second word, so skipping two words stays in range. The
    // handler keeps `this`, so the table must not move, and it always answers, so handlers added
    // later for this service are not asked.
    addService(service, [this, name](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
        AdbArgs rest{name};
        rest.insert(rest.end(), args.begin() + 2, args.end());
        return std::optional(run(rest, input, io));
    });
}

std::optional<int> AdbCommandTable::ask(const std::vector<AdbCommandHandler>& handlers, const AdbArgs& args,
                                        const std::string& input, AdbShellIO& io) {
    for (const auto& handler : handlers) {
        // This tests whether there is a status, not its value: 0 is an answer too.
        if (auto status = handler(args, input, io)) {
            return status;
        }
    }
    return std::nullopt;
}

std::optional<int> AdbCommandTable::service(const AdbArgs& args, const std::string& input,
                                            AdbShellIO& io) const {
    auto found = services_.find(adbArg(args, 1));
    return found == services_.end() ? std::nullopt : ask(found->second, args, input, io);
}

// `args` needs at least one word; each prefix below checks that a command is left before calling
// again.
int AdbCommandTable::run(const AdbArgs& args, const std::string& input, AdbShellIO& io) const {
    const std::string& name = args[0];
    if (name == "exec" && args.size() > 1) {
        return run(AdbArgs(args.begin() + 1, args.end()), input, io);
    }
    // timeout [-k <kill after>] <limit> <command ...>: the limit binds programs run as processes of
    // this machine (the shell's own commands end on their own); 124 when it struck, as toybox says.
    if (name == "timeout") {
        std::size_t at = 1;
        AdbShellIO limited = io;
        if (adbArg(args, at) == "-k") {
            limited.killSeconds = std::max(0.0, std::atof(adbArg(args, at + 1).c_str()));
            at += 2;
        }
        limited.limitSeconds = std::max(0.0, std::atof(adbArg(args, at).c_str()));
        // For "timeout -k 2 5 cat f", `at` is 3, the limit 5 and the command starts at word 4. A
        // limit that is no number reads as 0 and gets the usage.
        if (at + 1 >= args.size() || limited.limitSeconds <= 0) {
            io.err("usage: timeout [-k DURATION] DURATION COMMAND...\n");
            return 125;
        }
        return run(AdbArgs(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()), input, limited);
    }
    if (name == "env" || adbAssignment(name)) {
        std::map<std::string, std::string> environment;
        std::size_t i = name == "env" ? 1 : 0;
        for (; i < args.size() && adbAssignment(args[i]); ++i) {
            // The first "=" splits the word, so "A=b=c" sets A to "b=c"; a repeated name keeps its
            // last value.
            std::size_t equals = args[i].find('=');
            environment[args[i].substr(0, equals)] = args[i].substr(equals + 1);
        }
        if (i == args.size()) {
            return 0;
        }
        AdbArgs rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        // Only app_process is given the variables; other commands run without them.
        if (rest[0] != "app_process") {
            return run(rest, input, io);
        }
        AdbShellIO given = io;
        given.environment = std::move(environment);
        return run(rest, input, given);
    }
    if (name == "cmd") {
        if (auto status = service(args, input, io)) {
            return *status;
        }
        io.err("cmd: Can't find service: " + adbArg(args, 1) + "\n");
        return 20;
    }
    // A name whose handlers all decline ends in the same 127 as an unknown name.
    if (auto found = commands_.find(name); found != commands_.end()) {
        if (auto status = ask(found->second, args, input, io)) {
            return *status;
        }
    }
    io.err("/system/bin/sh: " + name + ": inaccessible or not found\n");
    return 127;
}

} // namespace obrisk::testbed
