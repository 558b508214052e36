/*
 * Describes the relay a target needs and wires a capture session's outside calls to the real hub,
 * relay and adb.
 */
#include "App/Panels/Network/NetworkDependencies.h"

#include "Devices/Android/Network/ADBReverse.h"
#include "SkarvoClient/SkarvoHub.h"
#include "SkarvoClient/SkarvoPorts.h"
#include "SkarvoClient/SkarvoStudio.h"

namespace obrisk {

// Both kinds use the same ports and differ in what a connecting app must say. Other virtual
// devices also expect a simulator identity, but only DeviceKind::simulator makes a matching one
// compulsory.
SkarvoRelay::Configuration NetworkDependencies::relayConfiguration(const NetworkTarget& target) {
    SkarvoRelay::Configuration configuration(target.isAndroid() ? "android" : "ios");
    configuration.hubPort = SkarvoPorts::bridge;
    configuration.ports = SkarvoPorts::relays;
    configuration.expectsSimulator = isVirtual(target.kind);
    configuration.requiresMatchingIdentity = target.kind == DeviceKind::simulator;
    return configuration;
}

NetworkDependencies NetworkDependencies::live(Executor executor, const Tools& tools) {
    NetworkDependencies deps;
    deps.hubStatus = [executor] { return SkarvoHub::check(executor, SkarvoPorts::bridge); };
    deps.hubListening = [executor] { return SkarvoHub::isListening(executor, SkarvoPorts::bridge); };
    deps.studioInstalled = [] { return SkarvoHub::studioURL().has_value(); };
    // Each call makes a new relay, so a retried session never reuses a stopped one.
    deps.makeFeed = [executor](std::shared_ptr<NetworkStore> store, const NetworkTarget& target) {
        return std::static_pointer_cast<SkarvoFeed>(
            std::make_shared<SkarvoRelay>(executor, relayConfiguration(target), std::move(store)));
    };
    deps.adb = ADBReverse::live(tools);
    // Moved last, because the lambdas above each take their own copy first. The poll step and
    // clock keep their defaults.
    deps.executor = std::move(executor);
    return deps;
}

} // namespace obrisk
