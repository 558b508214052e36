#pragma once

// The commands of the device's shell, by name. A name may have several handlers, added by the
// device's parts in the order they are asked: a service that answers a few of a command's forms
// (dumpsys meminfo, am start -W) is added before the general handler of that command, and a handler
// that does not take the words it is given passes them on to the next. A line's command also comes
// through here when it is prefixed (exec, timeout, env and variable assignments), and "cmd
// <service>" goes on to the handlers of that service.

#include "AdbShellIO.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

// The command's exit status, or nothing when the words are none of this handler's.
using AdbCommandHandler =
    std::function<std::optional<int>(const AdbArgs& args, const std::string& input, AdbShellIO& io)>;

class AdbCommandTable {
public:
    // A handler of the command `name`, asked after those added before it.
    void add(const std::string& name, AdbCommandHandler handler);
    // A handler of "cmd <service> ...", asked after those of the same service added before it.
    void addService(const std::string& service, AdbCommandHandler handler);
    // "cmd <service> ..." is the command `name` with the same words ("cmd package list" is "pm list").
    void addServiceAs(const std::string& service, const std::string& name);

    // Runs one command with `input` as its standard input; its exit status. A name nobody answers
    // is "inaccessible or not found" (127), as the shell says.
    int run(const AdbArgs& args, const std::string& input, AdbShellIO& io) const;

private:
    static std::optional<int> ask(const std::vector<AdbCommandHandler>& handlers, const AdbArgs& args,
                                  const std::string& input, AdbShellIO& io);
    std::optional<int> service(const AdbArgs& args, const std::string& input, AdbShellIO& io) const;

    std::map<std::string, std::vector<AdbCommandHandler>> commands_;
    std::map<std::string, std::vector<AdbCommandHandler>> services_;
};

// A handler that always answers: `tool`'s status.
template <class Tool>
AdbCommandHandler adbAlways(Tool tool) {
    return [tool = std::move(tool)](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
        return std::optional<int>(tool(args, input, io));
    };
}

// A handler that asks a member of one of the device's parts, which takes the words and where they go.
template <class Part>
AdbCommandHandler adbAsk(Part* part, std::optional<int> (Part::*answer)(const AdbArgs&, AdbShellIO&)) {
    return [part, answer](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return (part->*answer)(args, io);
    };
}

// Whether `word` assigns a variable: a name of letters, digits and "_", then "=".
bool adbAssignment(const std::string& word);

} // namespace obrisk::testbed
