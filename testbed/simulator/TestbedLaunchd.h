#pragma once

// The launchd of a testbed device, as launchctl inside the device reaches it: the system and user
// domains with the runtime's jobs, the override store ("disabled.plist") that enable and disable
// write, job removal (bootout, by job file or by service) and loading (bootstrap), and what
// "print" shows of a domain or one service.
//
//   TestbedLaunchd launchd(TestbedLaunchd::runtimeRoot(), storeFile, ::getpid());
//   TestbedLaunchd::Reply reply = launchd.run({"disable", "system/com.apple.searchd"}, ownRows);
//
// The runtime's jobs are the property lists under the runtime root's System/Library/LaunchDaemons
// (system domain) and LaunchAgents (the user domain of this process's effective user id); a job the
// store disables at boot is not registered. The runtime's XPC services of its frameworks are
// registered in the system domain and stay registered, idle, when booted out, as a real runtime's do.
// Exit statuses follow launchctl: 0, 5 for an operation that did not happen, 64 for a bad command
// and 113 for a service that is not there.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace obrisk::testbed {

class TestbedLaunchd {
public:
    struct Reply {
        int status = 0;
        std::string output; // standard output when the status is 0, standard error otherwise
    };

    // The iOS 27.2 runtime's root folder beside the testbed's developer folder.
    static std::filesystem::path runtimeRoot();
    // The runtime's XPC services, label -> the framework that holds them.
    static const std::map<std::string, std::string>& runtimeXPCServices();

    TestbedLaunchd(std::filesystem::path root, std::filesystem::path store, pid_t launchdPID);

    // One launchctl command. `ownRows` are the daemon's own rows of the system domain's services
    // ("<pid>\t<status>\t<label>" lines), shown before the runtime's jobs.
    Reply run(const std::vector<std::string>& arguments, const std::string& ownRows);

    // "print-disabled system" of a store, also for a device that is not running.
    static std::string printDisabled(const std::filesystem::path& store);

private:
    struct Job {
        std::string path; // the job file, or the XPC bundle of a framework's service
        bool xpc = false;
    };
    using Domain = std::map<std::string, Job>;

    std::string userDomain() const;
    Domain* domain(const std::string& name);
    std::map<std::string, bool> readStore() const;
    void writeStore(const std::map<std::string, bool>& overrides) const;
    Reply print(const std::string& target, const std::string& ownRows);
    Reply setOverride(const std::string& verb, const std::string& target);
    Reply bootout(const std::vector<std::string>& arguments);
    Reply bootstrap(const std::vector<std::string>& arguments);

    std::filesystem::path root_;
    std::filesystem::path store_;
    pid_t launchdPID_;
    Domain system_;
    Domain user_;
};

} // namespace obrisk::testbed
