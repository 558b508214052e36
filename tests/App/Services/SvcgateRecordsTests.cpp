#include "App/Services/SvcgateRecords.h"

#include "Platform/PropertyList.h"

#include <gtest/gtest.h>

#include <tuple>

namespace obrisk {
namespace {

constexpr ServiceOverride absent = ServiceOverride::absent;
constexpr ServiceOverride enabled = ServiceOverride::enabled;
constexpr ServiceOverride disabled = ServiceOverride::disabled;

ServiceReceipt receiptOf(std::map<std::string, ServiceOverride> originals) {
    return ServiceReceipt{{"background"}, std::move(originals), std::nullopt};
}

std::string refusalOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const SvcgateRefusal& refusal) {
        return refusal.what();
    }
    return "no refusal";
}

TEST(SvcgateJournal, RecoveryWorksOutTheReceiptInForceFromTheStore) {
    // A live journal: "a" and "b" were being disabled, "d" was a deferred absence before.
    SvcgateJournal live;
    live.previous = receiptOf({{"x", enabled}});
    live.receipt = receiptOf({{"x", enabled}, {"a", absent}});
    live.pending = ServiceChanges{{"a", {absent, disabled}}, {"b", {enabled, disabled}}};
    live.liveBootPID = 41;
    live.deferredAbsences = std::set<std::string>{"a"};
    live.previousDeferredAbsences = std::set<std::string>{"d"};

    SvcgateRecovery done = live.recovery({{"a", disabled}, {"b", disabled}});
    EXPECT_EQ(done.receipt, live.receipt);
    EXPECT_EQ(done.deferredAbsences, std::set<std::string>{"a"});

    SvcgateRecovery untouched = live.recovery({{"b", enabled}});
    EXPECT_EQ(untouched.receipt, live.previous);
    EXPECT_EQ(untouched.deferredAbsences, std::set<std::string>{"d"});

    // Only "a" took effect: the previous originals plus the new receipt's original of "a".
    SvcgateRecovery half = live.recovery({{"a", disabled}, {"b", enabled}});
    ASSERT_TRUE(half.receipt);
    EXPECT_TRUE(half.receipt->categories.empty());
    EXPECT_EQ(half.receipt->originals,
              (std::map<std::string, ServiceOverride>{{"a", absent}, {"x", enabled}}));
    EXPECT_EQ(half.receipt->serviceOverrides,
              (ServiceOverrides{std::set<std::string>{"a", "x"}, std::nullopt}));
    EXPECT_EQ(half.deferredAbsences, (std::set<std::string>{"a", "d"}));

    // Neither receipt leaves an original for what changed: nothing to restore.
    SvcgateJournal bare = live;
    bare.previous.reset();
    bare.receipt = receiptOf({});
    EXPECT_FALSE(bare.recovery({{"a", disabled}, {"b", enabled}}).receipt);

    // A state neither side of the change explains.
    EXPECT_EQ(refusalOf([&] { live.recovery({{"a", disabled}}); }), SvcgateJournal::outsideChange);
}

TEST(SvcgateJournal, AnUnfinishedChangeWithoutDeferredStateIsOnlyAcceptedAsAStoppedLiveDisabling) {
    SvcgateJournal journal;
    journal.previous = receiptOf({});
    journal.receipt = receiptOf({{"a", enabled}, {"b", absent}});
    journal.pending = ServiceChanges{{"a", {enabled, disabled}}, {"b", {absent, disabled}}};

    EXPECT_EQ(journal.recovery({{"a", disabled}, {"b", disabled}}).receipt, journal.receipt);
    EXPECT_EQ(journal.recovery({{"a", enabled}}).receipt, journal.previous);
    // Mixed without a boot of its own: not a live disabling.
    EXPECT_EQ(refusalOf([&] { journal.recovery({{"a", disabled}}); }), SvcgateJournal::unreconciled);

    journal.liveBootPID = 7;
    std::optional<ServiceReceipt> kept = journal.recovery({{"a", disabled}}).receipt;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->originals, (std::map<std::string, ServiceOverride>{{"a", enabled}}));
    EXPECT_EQ(kept->categories, journal.receipt->categories);

    journal.pending->at("b").after = enabled;
    EXPECT_EQ(refusalOf([&] { journal.recovery({{"a", disabled}}); }), SvcgateJournal::unreconciled);
}

TEST(SvcgateJournal, DecodesOnlyWhatItWroteAndNeedsTheStoreFlag) {
    SvcgateJournal bare =
        SvcgateJournal::decode(R"({"originalStoreAbsent":false,"previous":null,"extra":1})");
    EXPECT_EQ(bare, SvcgateJournal{});
    EXPECT_FALSE(bare.recovery({{"a", disabled}}).receipt);
    EXPECT_EQ(bare.encoded(), R"({"originalStoreAbsent":false})");

    SvcgateJournal full;
    full.receipt = receiptOf({{"a", absent}});
    full.receipt->serviceOverrides = ServiceOverrides{std::nullopt, std::set<std::string>{}};
    full.pending = ServiceChanges{{"a", {absent, disabled}}};
    full.originalStoreAbsent = true;
    full.liveBootPID = 99;
    full.idleXPCRegistrationsAtLastApply = std::vector<std::string>{"z", "y"};
    full.simulatorSet = ControlSimulatorSet{"/sets/ci", "2049:77"};
    full.deferredAbsences = std::set<std::string>{};
    EXPECT_EQ(SvcgateJournal::decode(full.encoded()), full);

    for (const char* bad :
         {"", "[]", "{}", R"({"originalStoreAbsent":1})",
          R"({"originalStoreAbsent":true,"pending":{"a":{"before":"on","after":"absent"}}})"}) {
        EXPECT_THROW(SvcgateJournal::decode(bad), SvcgateDecodeError) << bad;
    }
}

// Per-label choices are two sets: each present or absent, in any order, and written back as the
// helper reads them.
TEST(SvcgateRecords, ServiceOverridesAreTwoOptionalSetsOfLabels) {
    using Labels = std::optional<std::set<std::string>>;
    struct Case {
        const char* overrides;
        std::optional<ServiceOverrides> read;
        const char* written;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, R"({"categories":["siri"]})"},
        {R"({"disabled":["b","a"]})", ServiceOverrides{Labels{{"a", "b"}}, std::nullopt},
         R"({"categories":["siri"],"service_overrides":{"disabled":["a","b"]}})"},
        {R"({"kept":[],"note":"ignored"})", ServiceOverrides{std::nullopt, Labels{{}}},
         R"({"categories":["siri"],"service_overrides":{"kept":[]}})"},
        {R"({"disabled":null,"kept":["k"]})", ServiceOverrides{std::nullopt, Labels{{"k"}}},
         R"({"categories":["siri"],"service_overrides":{"kept":["k"]}})"},
        {R"({})", ServiceOverrides{}, R"({"categories":["siri"],"service_overrides":{}})"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.overrides ? row.overrides : "none");
        std::string text = R"({"categories":["siri"])";
        if (row.overrides) {
            text += std::string(R"(,"service_overrides":)") + row.overrides;
        }
        ServiceSelection selection = svcgateSelection(JSONValue::parse(text + "}"));
        EXPECT_EQ(selection.serviceOverrides, row.read);
        EXPECT_EQ(svcgateSelectionJSON(selection).encoded(), row.written);
        ServiceReceipt receipt = svcgateReceipt(JSONValue::parse(
            R"({"categories":[],"originals":{})" +
            (row.overrides ? std::string(R"(,"service_overrides":)") + row.overrides : std::string()) + "}"));
        EXPECT_EQ(receipt.serviceOverrides, row.read);
        EXPECT_EQ(svcgateReceipt(svcgateReceiptJSON(receipt)), receipt);
    }
    EXPECT_EQ(svcgateRequest(svcgateSelection(JSONValue::parse(
                                 R"({"categories":[],"service_overrides":{"kept":["y","x"]}})")),
                             {}, std::nullopt, {}, false)
                  .encoded(),
              R"({"categories":[],"observed":{},"service_overrides":{"kept":["x","y"]}})");

    for (const char* bad : {R"([])", R"({"disabled":"a"})", R"({"kept":[1]})", R"({"disabled":{}})"}) {
        EXPECT_THROW(svcgateSelection(JSONValue::parse(
                         std::string(R"({"categories":[],"service_overrides":)") + bad + "}")),
                     SvcgateDecodeError)
            << bad;
    }
}

TEST(SvcgateStore, ReadsBooleansOnlyAndKeepsItsFormat) {
    auto dictionary = [](PropertyList value) { return PropertyList::dictionary({{"com.example.a", value}}); };
    SvcgateStore xml = svcgateReadStore(writeXMLPropertyList(dictionary(PropertyList::boolean(true))));
    EXPECT_EQ(xml.format, SvcgateStoreFormat::xml);
    EXPECT_EQ(xml.overrides, (OverrideStates{{"com.example.a", disabled}}));

    OverrideStates both{{"a", enabled}, {"b", disabled}, {"c", absent}};
    SvcgateStore binary = svcgateReadStore(svcgateWriteStore(both, SvcgateStoreFormat::binary));
    EXPECT_EQ(binary.format, SvcgateStoreFormat::binary);
    EXPECT_EQ(binary.overrides, (OverrideStates{{"a", enabled}, {"b", disabled}}));

    EXPECT_EQ(
        refusalOf([&] { svcgateReadStore(writeXMLPropertyList(dictionary(PropertyList::integer(1)))); }),
        "The simulator service store contains an unfamiliar value.");
    EXPECT_EQ(refusalOf([&] { svcgateReadStore(writeXMLPropertyList(PropertyList::array({}))); }),
              "The simulator service store has an unfamiliar format.");
    EXPECT_THROW(svcgateReadStore("<plist><dict><key>a</key>"), SvcgateDecodeError);

    // A binary store's label with a byte that is no text reads, but could not be written back after
    // a change: it is refused before anything changes.
    std::string foreign = svcgateWriteStore({{"com.apple.dasd", disabled}}, SvcgateStoreFormat::binary);
    foreign[foreign.find("dasd")] = '\xD2';
    EXPECT_EQ(refusalOf([&] { svcgateReadStore(foreign); }),
              "The simulator service store has an unfamiliar format.");
}

TEST(SvcgateLaunchd, ReadsOverridesAndTheLaunchdThatMadeTheDomain) {
    EXPECT_TRUE(svcgateLiveOverrides("disabled services = (no disabled services)\n").empty());
    EXPECT_EQ(svcgateLiveOverrides("disabled services = {\n\t\"com.a\" => disabled\n\t\"com.b\" => false\n"
                                   "\t\"com.c\" => true\r\n}\n"),
              (OverrideStates{{"com.a", disabled}, {"com.b", enabled}, {"com.c", disabled}}));
    const std::string status = "The simulator returned an unfamiliar service status.";
    const std::string override = "The simulator returned an unfamiliar service override.";
    for (auto [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"services = {\n}\n", status},
             {"disabled services = {\n\"com.a\" => maybe\n}\n", override},
             {"disabled services = {\n\"com.a\" => true\n\"com.a\" => true\n}\n", override},
             {"disabled services = {\n\"\" => true\n}\n", override},
             {"disabled services = {\ncom.a => true\n}\n", override}}) {
        EXPECT_EQ(refusalOf([&, text = text] { svcgateLiveOverrides(text); }), message) << text;
    }

    const std::string tail = "\tservices = {\n\t\tcreator = other[5]\n\t}\n}\n";
    EXPECT_EQ(svcgateCreatorPID("system = {\n\tcreator = launchd_sim[4242]\n" + tail, "system"), 4242);
    for (const std::string& text :
         {"system = {\n\tcreator = launchd_sim[1]\n\tcreator = launchd_sim[2]\n}\n",
          "system = {\n\tcreator = launchd[1]\n}\n", "system = {\n\tcreator = launchd_sim[0]\n}\n",
          "system = {\n\tcreator = launchd_sim[12\n}\n", "user/501 = {\n\tcreator = launchd_sim[3]\n}\n"}) {
        EXPECT_FALSE(svcgateCreatorPID(text, "system")) << text;
    }
}

TEST(SvcgateLaunchd, ReadsTheServicesOfADomainAndTellsIdleRuntimeServices) {
    EXPECT_EQ(svcgateRegistered(
                  "system = {\n\ttype = system\n\tservices = {\n\t\t0\t-\tcom.a\n\t\t12\t(pe)\tcom.b\n"
                  "\t\t0\t78\tcom.c\n\t}\n\tother = {\n\t}\n}\n",
                  "system"),
              (std::set<std::string>{"com.a", "com.b", "com.c"}));
    EXPECT_TRUE(svcgateRegistered("user/501 = {\n\tservices = {\n\t}\n}\n", "user/501").empty());
    const std::string inventory = "Launchd returned an unfamiliar user/501 service inventory.";
    const std::string row = "Launchd returned an unfamiliar system service row.";
    for (auto [text, domain, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"system = {\n\tservices = {\n\t}\n}\n", "user/501", inventory},
             {"user/501 = {\n\ttype = user\n}\n", "user/501", inventory},
             {"user/501 = {\n\tservices = {\n\t\t0\t-\tcom.a\n", "user/501", inventory},
             {"system = {\n\tservices = {\n\t\tx\t-\tcom.a\n\t}\n}\n", "system", row},
             {"system = {\n\tservices = {\n\t\t0\t-\tcom.a\textra\n\t}\n}\n", "system", row},
             {"system = {\n\tservices = {\n\t\t0\tnone\tcom.a\n\t}\n}\n", "system", row},
             {"system = {\n\tservices = {\n\t\t0\t-\tcom.a\n\t\t3\t0\tcom.a\n\t}\n}\n", "system", row}}) {
        EXPECT_EQ(refusalOf([&, text = text, domain = domain] { svcgateRegistered(text, domain); }), message)
            << text;
    }

    const std::string path = "\tpath = /Runtime/RuntimeRoot/System/Library/PrivateFrameworks/W.framework/"
                             "XPCServices/com.w.xpc\n";
    const std::string idle = "system/com.w = {\n\tactive count = 0\n" + path +
                             "\ttype = XPCService\n\tstate = not running\n\tbundle id = com.w\n}\n";
    EXPECT_TRUE(svcgateIsIdleRuntimeXPC(idle, "system", "com.w"));
    EXPECT_FALSE(svcgateIsIdleRuntimeXPC(idle, "user/501", "com.w"));
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\ttype = XPCService\n", "\ttype = LaunchDaemon\n"},
             {"\tstate = not running\n", "\tstate = running\n\tpid = 77\n"},
             {"\tactive count = 0\n", "\tactive count = 1\n"},
             {"W.framework/XPCServices", "W.bundle/XPCServices"},
             {"\tbundle id = com.w\n", "\tbundle id = com.w\n\tbundle id = com.w\n"}}) {
        std::string changed = idle;
        changed.replace(changed.find(from), from.size(), to);
        EXPECT_FALSE(svcgateIsIdleRuntimeXPC(changed, "system", "com.w")) << to;
    }
}

TEST(SvcgateLaunchd, TheRuntimesOwnCompanionEnablesAreTheOnlyExtraTheStoreMayHold) {
    OverrideStates expected{{"com.a", disabled}};
    OverrideStates companions;
    for (const std::string& daemon : svcgateNanoDaemons()) {
        companions[daemon] = enabled;
    }
    ASSERT_EQ(companions.size(), 17u);
    OverrideStates saved = companions;
    saved["com.a"] = disabled;
    EXPECT_TRUE(svcgateMatchesWithRuntimeEnables(expected, expected, {}));
    EXPECT_TRUE(svcgateMatchesWithRuntimeEnables(saved, expected, companions));
    OverrideStates oneMissingLive = companions;
    oneMissingLive.erase(oneMissingLive.begin());
    EXPECT_FALSE(svcgateMatchesWithRuntimeEnables(saved, expected, oneMissingLive));
    OverrideStates stranger = saved;
    stranger["com.stranger"] = enabled;
    EXPECT_FALSE(svcgateMatchesWithRuntimeEnables(stranger, expected, companions));
    EXPECT_FALSE(svcgateMatchesWithRuntimeEnables(companions, expected, companions)); // "com.a" not written

    // The mismatch names at most eight labels, sorted, as expected -> read.
    OverrideStates want, read;
    for (char c = 'a'; c <= 'j'; ++c) {
        want[std::string("com.") + c] = disabled;
    }
    read["com.b"] = disabled;
    read["com.z"] = enabled;
    EXPECT_EQ(svcgateMismatchDetail(read, want),
              " com.a disabled \u2192 absent, com.c disabled \u2192 absent, com.d disabled \u2192 absent, "
              "com.e disabled \u2192 absent, com.f disabled \u2192 absent, com.g disabled \u2192 absent, "
              "com.h disabled \u2192 absent, com.i disabled \u2192 absent.");
    EXPECT_EQ(svcgateMismatchDetail(want, want), "");
}

} // namespace
} // namespace obrisk
