/*
 * Checks the device pool's decisions as plain calls: a snapshot of requests, devices, leases,
 * memory and time goes in, and a decision value comes out. The policy object carries just its
 * settings, so no call here depends on an earlier one. Four questions are covered: what to do with
 * a request, how much memory a device needs, whether a set of boots fits, and which idle devices
 * to shut down. The first and third rest on the same estimates, with the reserve added on top.
 */
#include "DeviceControl/Pool/DevicePoolPolicy.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Decision = DevicePoolDecision;
using Reason = DevicePoolReason;

// Bytes that must remain on top of the estimates: a 3.0 GB device needs 5.5 GB available.
constexpr std::uint64_t reserve = 2'500'000'000;
// One hour past the clock's zero, so the idle times below, up to 900 s earlier, are still
// positive.
constexpr std::chrono::nanoseconds t0 = 1h;

// The name is built from the id, so a request finds "sim-a" by asking for "Name sim-a". The flags
// shown, blocked and appBooted keep their defaults, and tests set them on copies.
DevicePoolDevice pooled(std::string id, std::string platform, std::string profile, bool running,
                        std::string kind = "virtual") {
    DevicePoolDevice device;
    device.id = id;
    device.name = "Name " + id;
    device.platform = std::move(platform);
    device.profile = std::move(profile);
    device.kind = std::move(kind);
    device.running = running;
    return device;
}

// The request is made at t0 and names neither a device nor a profile, which leaves the choice to
// the policy. Tests fill those in on the returned copy.
DevicePoolRequest asking(std::string platform, std::chrono::nanoseconds timeout = 60s,
                         std::string id = "me") {
    return DevicePoolRequest{id, "1", std::move(platform), std::nullopt, std::nullopt, t0, timeout};
}

// The empty map means nothing was measured, so the built-in estimates apply.
DevicePoolMemory available(std::uint64_t bytes, bool critical = false) {
    return DevicePoolMemory{bytes, critical, {}};
}

// Raw text is matched with its case, and unknown or empty text gives no value instead of a
// default. Decisions compare by their kind and by what they carry, so the same reason under queue
// and refuse differs.
TEST(DevicePoolRecords, ReasonsTravelByTheirExactText) {
    EXPECT_EQ(choiceFromRaw<Reason>("memory"), Reason::memory);
    EXPECT_EQ(choiceFromRaw<Reason>("Memory"), std::nullopt);
    EXPECT_EQ(choiceFromRaw<Reason>(""), std::nullopt);
    EXPECT_EQ(rawValue(Reason::ownerAlreadyLeased), "ownerAlreadyLeased");
    EXPECT_NE(Decision::queue(Reason::busy), Decision::refuse(Reason::busy));
    EXPECT_NE(Decision::create("android", "slim"), Decision::create("android", "standard"));
    EXPECT_NE(Decision::create("iOS", "slim"), Decision::create("android", "slim"));
    EXPECT_EQ(Decision::boot("sim-a").text(), "boot(deviceID: sim-a)");
}

// Every rule of the decision, one snapshot each. Unless a case says otherwise: the request "me"
// of owner "1" for iOS with 60 s to wait, decided 10 s after it was made, alone in the queue, with
// 6 GB available and nothing leased.
TEST(DevicePoolPolicy, DecidesEachRequestByTheFirstRuleThatMatches) {
    // A field left out keeps its default, and an empty queue stands for the request alone. The
    // initialisers below are designated, so they must follow the order of these fields.
    struct Case {
        const char* what;
        DevicePoolRequest request = asking("iOS");
        std::vector<DevicePoolRequest> queue;
        std::vector<DevicePoolDevice> devices;
        std::vector<DevicePoolLease> leases;
        DevicePoolMemory memory = available(6'000'000'000);
        std::chrono::nanoseconds now = t0 + 10s;
        Decision expected;
    };
    DevicePoolDevice runningA = pooled("sim-a", "iOS", "simulator", true);
    DevicePoolDevice runningB = pooled("sim-b", "iOS", "simulator", true);
    DevicePoolDevice stopped = pooled("sim-off", "iOS", "simulator", false);
    // Copies of sim-a that differ in one flag. Without the flag the device would be used, so the
    // flag alone explains the result.
    DevicePoolDevice shown = runningA;
    shown.shown = true;
    DevicePoolDevice blocked = runningA;
    blocked.blocked = true;
    DevicePoolDevice phone = pooled("phone", "android", "standard", false, "physical");
    DevicePoolDevice runningPhone = phone;
    runningPhone.running = true;

    // With a wait of zero the request can be granted or refused but not queued.
    DevicePoolRequest zeroWait = asking("iOS", 0s);
    // Waits 5 s from t0, so at the default time of t0 + 10 s it has run out, while the request
    // below, with 60 s, is still live.
    DevicePoolRequest expired = asking("iOS", 5s, "old");
    expired.owner = "2";
    DevicePoolRequest earlier = asking("iOS", 60s, "earlier");
    earlier.owner = "3";
    DevicePoolRequest android = asking("android");
    DevicePoolRequest named = asking("android");
    // Matches the phone by its name, not its id. The phone is physical, so while stopped it is
    // refused as unavailable, where a stopped simulator would be booted.
    named.name = "Name phone";
    DevicePoolRequest namedSim = asking("iOS");
    namedSim.name = "Name sim-off";
    DevicePoolRequest missing = asking("iOS");
    missing.name = "Nobody";
    DevicePoolRequest headless = asking("android");
    headless.profile = "headless";

    DevicePoolMemory unmeasured = available(9'000'000'000);
    // Measurements are keyed by platform and profile joined with a colon. The 9.0 GB available
    // would be plenty, so the missing estimate alone causes the refusal.
    unmeasured.measuredBytes["iOS:simulator"] = 0;

    // Cases that match two rules show the order: a wait that has run out beats a free device, and
    // an owner's existing lease beats an earlier request in the queue. A wait is over at exactly
    // its length, 60 s after t0 for the default. For android without a profile, standard needs 3.0
    // + 2.5 = 5.5 GB, so 6.0 GB gives standard and 5.3 GB falls back to slim. At 5.0 GB neither
    // fits and the request queues, although headless would fit if named.
    std::vector<Case> cases{
        {.what = "a zero wait decided at once while an earlier live request waits may not queue",
         .request = zeroWait,
         .queue = {earlier, zeroWait},
         .devices = {runningA},
         .now = t0,
         .expected = Decision::refuse(Reason::timedOut)},
        {.what = "a zero wait decided later has run out",
         .request = zeroWait,
         .devices = {runningA},
         .now = t0 + 1ns,
         .expected = Decision::refuse(Reason::timedOut)},
        {.what = "a request whose own wait ran out, though a device is free",
         .devices = {runningA},
         .now = t0 + 60s,
         .expected = Decision::refuse(Reason::timedOut)},
        {.what = "an owner with a pooled lease, before any queue or device check",
         .queue = {earlier},
         .devices = {runningA},
         .leases = {{"sim-b", "1"}},
         .expected = Decision::refuse(Reason::ownerAlreadyLeased)},
        {.what = "an expired request ahead is skipped, a live one is waited for",
         .queue = {expired, earlier, asking("iOS")},
         .devices = {runningA},
         .expected = Decision::queue(Reason::fifo)},
        {.what = "with the live request gone, it proceeds",
         .queue = {expired, asking("iOS")},
         .devices = {runningA},
         .expected = Decision::use("sim-a")},
        {.what = "the order is strict across platforms",
         .request = android,
         .queue = {earlier, android},
         .devices = {pooled("emu", "android", "standard", true)},
         .expected = Decision::queue(Reason::fifo)},
        {.what = "the first running free device in the host's order",
         .devices = {stopped, runningB, runningA},
         .expected = Decision::use("sim-b")},
        {.what = "shown, blocked and leased devices are not used; unnamed, the pool boots instead",
         .devices = {shown, blocked, runningB, stopped},
         .leases = {{"sim-b", "7"}},
         .expected = Decision::boot("sim-off")},
        {.what = "with nothing to boot, it creates",
         .devices = {shown},
         .expected = Decision::create("iOS", "simulator")},
        {.what = "android, no profile, 6.0 GB: standard fits",
         .request = android,
         .expected = Decision::create("android", "standard")},
        {.what = "android, no profile, room for slim only",
         .request = android,
         .memory = available(reserve + 2'800'000'000),
         .expected = Decision::create("android", "slim")},
        {.what = "android, no profile, 5.0 GB: neither fits",
         .request = android,
         .memory = available(5'000'000'000),
         .expected = Decision::queue(Reason::memory)},
        {.what = "headless is made only when named",
         .request = headless,
         .memory = available(reserve + 2'500'000'000),
         .expected = Decision::create("android", "headless")},
        {.what = "available below the reserve: no boot and no create",
         .devices = {stopped},
         .memory = available(reserve - 1),
         .expected = Decision::queue(Reason::memory)},
        {.what = "a stored 0 is no estimate: nothing could be created",
         .memory = unmeasured,
         .expected = Decision::refuse(Reason::unknownEstimate)},
        {.what = "named phone, stopped and free: unavailable",
         .request = named,
         .devices = {phone},
         .expected = Decision::refuse(Reason::unavailable)},
        {.what = "named phone, running: used",
         .request = named,
         .devices = {runningPhone},
         .expected = Decision::use("phone")},
        {.what = "named stopped simulator that fits: booted",
         .request = namedSim,
         .devices = {stopped},
         .expected = Decision::boot("sim-off")},
        {.what = "named stopped simulator under critical pressure",
         .request = namedSim,
         .devices = {stopped},
         .memory = available(9'000'000'000, true),
         .expected = Decision::queue(Reason::memory)},
        {.what = "named device that is not there",
         .request = missing,
         .devices = {runningA},
         .expected = Decision::refuse(Reason::notFound)},
        {.what = "named device blocked, then busy",
         .request =
             [] {
                 // A named request waits for its own device. The same blocked device would make an
                 // unnamed request move on to booting or creating another.
                 auto r = asking("iOS");
                 r.name = "Name sim-a";
                 return r;
             }(),
         .devices = {blocked},
         .expected = Decision::queue(Reason::blocked)},
        {.what = "named device on screen",
         .request =
             [] {
                 // A device on screen counts as busy, so the named request queues even though
                 // nobody has leased it.
                 auto r = asking("iOS");
                 r.name = "Name sim-a";
                 return r;
             }(),
         .devices = {shown},
         .expected = Decision::queue(Reason::busy)},
        {.what = "a profile that differs from the device's makes it no candidate",
         .request =
             [] {
                 // The name matches but the profile does not, since sim-off has the profile
                 // "simulator". The result is notFound, not a boot of the device with another
                 // profile.
                 auto r = asking("iOS");
                 r.name = "Name sim-off";
                 r.profile = "standard";
                 return r;
             }(),
         .devices = {stopped},
         .expected = Decision::refuse(Reason::notFound)},
    };
    DevicePoolPolicy policy{.reserveBytes = reserve};
    for (const Case& c : cases) {
        // The policy expects the request to be in the queue it is given, so a case without a queue
        // gets one holding just its own request.
        std::vector<DevicePoolRequest> queue = c.queue.empty() ? std::vector{c.request} : c.queue;
        // Compared as text so that a failed case prints both decisions in readable form.
        EXPECT_EQ(policy.decide(c.request, queue, c.devices, c.leases, c.memory, c.now).text(),
                  c.expected.text())
            << c.what;
    }
}

// A measured size replaces the built-in one: slim gives the measured 2.0 GB, while standard,
// unmeasured, gives the built-in 3.0 GB. A stored 0 hides the built-in value instead of falling
// back to it. A pair with neither, such as iOS with standard, has no estimate.
TEST(DevicePoolPolicy, EstimatesPreferAMeasurementAndAZeroMeansNone) {
    DevicePoolMemory memory{0, false, {{"android:slim", 2'000'000'000}, {"iOS:simulator", 0}}};
    EXPECT_EQ(DevicePoolPolicy::estimate("android", "slim", memory), 2'000'000'000u);
    EXPECT_EQ(DevicePoolPolicy::estimate("android", "standard", memory), 3'000'000'000u);
    EXPECT_EQ(DevicePoolPolicy::estimate("iOS", "simulator", memory), std::nullopt);
    EXPECT_EQ(DevicePoolPolicy::estimate("iOS", "standard", memory), std::nullopt);
}

TEST(DevicePoolPolicy, AdmitsBootsAgainstEstimatesAndTheReserve) {
    DevicePoolPolicy policy{.reserveBytes = reserve};
    // Each boot is a platform, a profile and the name that refusals print.
    std::vector<DevicePoolBoot> both{{"android", "slim", "A"}, {"iOS", "simulator", "B"}};

    // An empty list needs 0 bytes, without the reserve, so it passes with nothing available.
    DevicePoolAdmission none = policy.admission({}, DevicePoolMemory{0, true, {}});
    EXPECT_EQ(none, DevicePoolAdmission::fits(0)) << "nothing to boot fits even under pressure";

    // The two estimates come to 3.9 GB, and the reserve is added once for the whole set, not per
    // device: 3.9 + 2.5 = 6.4 GB.
    DevicePoolAdmission tight = policy.admission(both, available(6'000'000'000));
    EXPECT_EQ(tight, DevicePoolAdmission::shortOfMemory(6'400'000'000, 6'000'000'000));
    EXPECT_EQ(tight.refusal({"A", "B"}, std::nullopt),
              "Booting A and B needs 6.4 GB available including reserve; 6.0 GB is available. Close "
              "applications, then retry.");
    // With no names the sentence says "the device". The second argument names something that could
    // be stopped to free memory, and changes the advice at the end.
    EXPECT_EQ(tight.refusal({}, std::string("Pixel")),
              "Booting the device needs 6.4 GB available including reserve; 6.0 GB is available. Stop Pixel "
              "or close applications, then retry.");
    // The 23 characters end just after the third name, which is enough to show that a longer list
    // is joined with "and" throughout.
    EXPECT_EQ(tight.refusal({"A", "B", "C"}, std::nullopt).value().substr(0, 23), "Booting A and B and C n");

    // The limit is inclusive: 6.4 GB needed and 6.4 GB available fits.
    EXPECT_EQ(policy.admission(both, available(6'400'000'000)), DevicePoolAdmission::fits(6'400'000'000));
    DevicePoolAdmission measured =
        policy.admission(both, DevicePoolMemory{9'000'000'000, false, {{"iOS:simulator", 0}}});
    EXPECT_EQ(measured, DevicePoolAdmission::unknownEstimate("B")) << "a stored 0 is no estimate";
    // The message names the boot without an estimate, not the whole list passed in.
    EXPECT_EQ(measured.refusal({"A", "B"}, std::nullopt),
              "B has no usable memory estimate, so boot admission cannot be checked.");
    // Critical pressure refuses even though 9.0 GB is more than the 6.4 GB needed.
    EXPECT_EQ(policy.admission(both, available(9'000'000'000, true)).refusal({"A"}, {}),
              "This computer is under memory pressure, so A can't boot now. Close applications, then retry.");
    EXPECT_EQ(DevicePoolAdmission::fits(1).refusal({"A"}, {}), std::nullopt);

    // Estimates that add up past 64 bits cannot fit.
    DevicePoolMemory huge{~std::uint64_t{0}, false, {{"iOS:simulator", ~std::uint64_t{0} - 1}}};
    // The estimate is 2^64 - 2. Adding the reserve in 64 bits would wrap round to 2,499,999,998,
    // which looks as if it fits, so the sum has to be checked for overflow.
    EXPECT_EQ(policy.admission({{"iOS", "simulator", "B"}}, huge).kind,
              DevicePoolAdmission::Kind::shortOfMemory);
}

TEST(DevicePoolPolicy, ShutsDownOnlyIdlePoolBootedDevicesUnlessMemoryIsCritical) {
    // Starts from a device that qualifies for shutdown: running, virtual, booted by the pool, not
    // shown and not leased. The copies below each break one condition.
    auto idle = [](std::string id, std::chrono::nanoseconds since) {
        DevicePoolDevice device = pooled(std::move(id), "iOS", "simulator", true);
        device.appBooted = true;
        device.idleSince = since;
        return device;
    };
    // These two sit on either side of the 600 s timeout, one second short of it and exactly at it.
    DevicePoolDevice short599 = idle("idle-599", t0 - 599s);
    DevicePoolDevice long600 = idle("idle-600", t0 - 600s);
    DevicePoolDevice fresh = idle("fresh", t0);
    DevicePoolDevice person = idle("person", t0 - 900s);
    person.appBooted = false;
    DevicePoolDevice shown = idle("shown", t0 - 900s);
    shown.shown = true;
    // Nothing on the device itself says it is leased; the policy finds that by matching its id in
    // the lease list.
    DevicePoolDevice leased = idle("leased", t0 - 900s);
    DevicePoolDevice physical = idle("phone", t0 - 900s);
    physical.kind = "physical";
    DevicePoolDevice stopped = idle("stopped", t0 - 900s);
    stopped.running = false;
    std::vector<DevicePoolDevice> devices{short599, long600, fresh, person, shown, leased, physical, stopped};
    std::vector<DevicePoolLease> leases{{"leased", "4"}};

    DevicePoolPolicy policy{.reserveBytes = reserve, .idleTimeout = 600s};
    // A device idle for exactly the timeout qualifies. Having 0 bytes available does not shorten
    // the timeout, because only the critical flag does that.
    EXPECT_EQ(policy.shutdownCandidates(devices, leases, available(0), t0),
              std::vector<std::string>{"idle-600"});
    // Critical memory waives the idle time, so even a device idle for 0 s is listed. The other
    // conditions still hold, and the result keeps the order of the device list.
    EXPECT_EQ(policy.shutdownCandidates(devices, leases, available(0, true), t0),
              (std::vector<std::string>{"idle-599", "idle-600", "fresh"}));
    // Without an idle timeout no device is shut down, not even under critical memory.
    DevicePoolPolicy never{.reserveBytes = reserve};
    EXPECT_TRUE(never.shutdownCandidates(devices, leases, available(0, true), t0).empty());
}

} // namespace
} // namespace obrisk
