// The device list's words and the new-device form's rules, as tables.

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Devices/DeviceBadge.h"
#include "App/Panels/Devices/DeviceFootprints.h"
#include "App/Panels/Devices/DeviceRowText.h"
#include "App/Panels/Devices/NewDeviceDraft.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace deviceListRulesTests {

// The three images differ in tag and architecture, so the form tests can tell which emulator
// profile accepts which: slim takes the first, headless the second, and neither takes the x86_64
// one.
const std::string pixel = "system-images;android-35;google_apis;arm64-v8a";
const std::string atd = "system-images;android-34;aosp_atd;arm64-v8a";
const std::string x86 = "system-images;android-35;google_apis;x86_64";

// With a link or a memory figure present, a detail of three parts loses its middle one and a
// detail of two keeps just the first. With neither, the detail stays whole. A link shortens the
// detail even when showsLink is false and its name is left out, as in the "Android 15 · Pixel 8"
// case.
TEST(DeviceRowSubtitle, KeepsTheLineShortAndLeavesTheLinkToItsBadge) {
    struct Case {
        std::optional<std::string> detail, link, memory;
        bool showsLink;
        std::string expected;
    };
    // Blank parts are dropped before the parts are counted: "a ·  · b" counts as two, a and b, so
    // with memory only a remains. Had the blank counted, b would have survived as the third.
    std::vector<Case> cases{
        {"iOS 18.2 · Booted · arm64", std::nullopt, "812 MB", true, "iOS 18.2 · arm64 · 812 MB"},
        {"iOS 18.2 · Booted · arm64", std::nullopt, std::nullopt, true, "iOS 18.2 · Booted · arm64"},
        {"Android 15", "USB", "1.5 GB", true, "Android 15 · USB · 1.5 GB"},
        {"Android 15 · Pixel 8", "Wi-Fi", std::nullopt, false, "Android 15"},
        {std::nullopt, "Cable", std::nullopt, true, "Cable"},
        {" ·  · x", std::nullopt, std::nullopt, true, "x"},
        {"a ·  · b", std::nullopt, "1 MB", true, "a · 1 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceRowText::subtitle(c.detail, c.link, c.memory, c.showsLink), c.expected)
            << c.detail.value_or("(none)");
    }
}

TEST(DeviceRowText, BadgesAndMemoryLabels) {
    EXPECT_EQ(DeviceBadge::connection("USB")->symbol, "cable.connector");
    EXPECT_EQ(DeviceBadge::connection("Wi-Fi")->help, "Connected over Wi-Fi");
    // Link names are matched exactly, including case and hyphen; an unknown, empty or missing name
    // gives no badge.
    for (std::optional<std::string> none :
         {std::optional<std::string>("usb"), std::optional<std::string>("WiFi"),
          std::optional<std::string>(""), std::optional<std::string>()}) {
        EXPECT_FALSE(DeviceBadge::connection(none)) << none.value_or("(none)");
    }
    DeviceTarget phone = DeviceTarget::make("iphone:1", DeviceKind::iPhone, "1", "Ana's iPhone", "iPhone 15",
                                            DeviceAvailability::ready());
    phone.linkName = "USB";
    phone.deviceDeveloperMode = false;
    // The order matters too: the link's badge comes before the view-only one.
    EXPECT_EQ(DeviceRowText::badges(phone),
              (std::vector{*DeviceBadge::connection("USB"), DeviceBadge::viewOnly()}));
    // An unset developer mode means unknown, not off, so the view-only badge goes away and only
    // the link's badge is left.
    phone.deviceDeveloperMode.reset();
    EXPECT_EQ(DeviceRowText::badges(phone).size(), 1U);
    EXPECT_EQ(DeviceRowText::detail(phone, std::nullopt), "iPhone 15");

    // Units are binary and megabytes are rounded: 1,600,000 / 1,048,576 is about 1.53, shown as 2
    // MB. One byte below 2^30 still reads 1024 MB, and exactly 2^30 switches to gigabytes with one
    // decimal.
    std::vector<std::pair<std::uint64_t, std::string>> labels{{0, "0 MB"},
                                                              {1'600'000, "2 MB"},
                                                              {1'073'741'823, "1024 MB"},
                                                              {1'073'741'824, "1.0 GB"},
                                                              {3'221'225'472, "3.0 GB"}};
    for (auto& [bytes, label] : labels) {
        EXPECT_EQ(DeviceRowText::memoryLabel(bytes), label);
    }
    EXPECT_FALSE(DeviceRowText::memoryLabel(std::nullopt));
}

TEST(DeviceListSearch, UnderscoresOfEmulatorsReadAsSpaces) {
    DeviceTarget emulator = DeviceTarget::make("avd:Pixel_8_Pro", DeviceKind::emulator, "Pixel_8_Pro",
                                               "Pixel_8_Pro", "", DeviceAvailability::stopped());
    // Has the same name as the emulator, so any difference in the results comes from the device
    // kind alone.
    DeviceTarget phone = DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel_8_Pro", "",
                                            DeviceAvailability::ready());
    DeviceTarget simulator = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16 Pro", "",
                                                DeviceAvailability::ready());
    struct Case {
        const DeviceTarget* target;
        std::string search;
        bool shown;
    };
    // Matching ignores case. Only an emulator's underscores read as spaces, so "pixel 8" finds the
    // emulator but not the phone. An underscore in the search is not loosened for other kinds:
    // "16_pro" misses "iPhone 16 Pro".
    std::vector<Case> cases{
        {&emulator, "", true},      {&emulator, "pixel 8", true},  {&emulator, "PIXEL_8", true},
        {&emulator, "8 pro", true}, {&emulator, "pixel 9", false}, {&phone, "pixel 8", false},
        {&phone, "pixel_8", true},  {&simulator, "16 PRO", true},  {&simulator, "16_pro", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceRowText::matches(*c.target, c.search), c.shown) << c.target->id << " / " << c.search;
    }
    EXPECT_EQ(DeviceRowText::displayName(emulator), "Pixel 8 Pro");
    EXPECT_EQ(DeviceRowText::displayName(phone), "Pixel_8_Pro");
}

TEST(DeviceRowText, StatusSetupAndAccessibility) {
    DeviceTarget blocked =
        DeviceTarget::make("android:R5", DeviceKind::androidPhone, "R5", "Pixel 9", "Android 15",
                           DeviceAvailability::blocked("Not on this Wi-Fi.\nJoin it."));
    // The same phone with another reason, which shows that the short label is chosen from the
    // wording of the reason.
    DeviceTarget other = blocked;
    other.availability = DeviceAvailability::blocked("Allow USB debugging.");
    DeviceTarget simulator = DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "iOS 18.2",
                                                DeviceAvailability::blocked("Runtime missing."));
    EXPECT_EQ(DeviceRowText::setupLabel(*DeviceRowText::setupReason(blocked)), "Off network");
    EXPECT_EQ(DeviceRowText::setupLabel(*DeviceRowText::setupReason(other)), "Needs setup");
    EXPECT_FALSE(DeviceRowText::setupReason(simulator)) << "a blocked simulator keeps its detail line";

    struct Case {
        std::optional<std::string> phase;
        bool reconnecting;
        std::string expected;
    };
    // A fleet phase wins over reconnecting, which wins over the detail. The phase is shown with
    // each word capitalised.
    std::vector<Case> cases{{"shutting down", true, "Shutting Down"},
                            {"booting", false, "Booting"},
                            {std::nullopt, true, "Reconnecting"},
                            {std::nullopt, false, "iOS 18.2"}};
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceRowText::status(c.phase, c.reconnecting, "iOS 18.2"), c.expected);
    }

    DeviceTarget lean = DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, "emulator-5554", "Pixel_8",
                                           "Android 15", DeviceAvailability::ready());
    lean.linkName = "USB";
    std::vector<DeviceBadge> badges = DeviceRowText::badges(lean);
    // The spoken label joins the display name, the detail, the profile name and the help text of
    // each badge, so the underscore in the AVD name is not read out.
    EXPECT_EQ(DeviceRowText::accessibleLabel(lean, false, "Android 15", "Lean", badges),
              "Pixel 8, Android 15, Lean, Connected by USB cable");
    // A setup reason takes the place of the detail and also outranks reconnecting. The blocked
    // simulator below has no setup reason, so reconnecting shows there.
    EXPECT_EQ(DeviceRowText::accessibleLabel(blocked, true, "Android 15", "", {}), "Pixel 9, Off network");
    EXPECT_EQ(DeviceRowText::accessibleLabel(simulator, true, "iOS 18.2", "", {}), "iPhone 16, Reconnecting");

    // The live session's link wins over the row's own, for the badge and the line alike.
    DeviceTarget phone = DeviceTarget::make("android:R6", DeviceKind::androidPhone, "R6", "Pixel 8",
                                            "Android 14", DeviceAvailability::ready());
    phone.linkName = "Cable";
    // "Cable" has no badge, so the line has to name it. "Wi-Fi" has one, so the line leaves it
    // out.
    EXPECT_EQ(DeviceRowText::detail(phone, std::nullopt, std::nullopt), "Android 14 · Cable");
    EXPECT_EQ(DeviceRowText::detail(phone, "Wi-Fi", std::nullopt), "Android 14");
    EXPECT_EQ(DeviceRowText::badges(phone, "Wi-Fi").front().symbol, "wifi");

    DeviceTarget stopped = lean;
    stopped.availability = DeviceAvailability::stopped();
    // The width depends on both kind and availability: the same emulator needs 60 when stopped and
    // 30 when ready, while a ready phone needs 12.
    EXPECT_EQ(DeviceRowText::trailingWidth(stopped), 60);
    EXPECT_EQ(DeviceRowText::trailingWidth(lean), 30);
    EXPECT_EQ(DeviceRowText::trailingWidth(phone), 12);
    EXPECT_EQ(DeviceRowText::symbol(phone), "smartphone");
    EXPECT_EQ(DeviceRowText::symbol(lean), "apps.iphone");
}

TEST(DeviceFootprints, OnePassOverOneListingMeasuresOnlyEmulatorsWithOneProcess) {
    auto emulator = [](std::string avd, std::string serial) {
        return DeviceTarget::make("avd:" + avd, DeviceKind::emulator, std::move(serial), avd, "",
                                  DeviceAvailability::ready());
    };
    // A row is measured only if it is an emulator, its serial names a console port and exactly one
    // eligible process claims that port. The phone's serial is deliberately shaped like an
    // emulator's, and process 816 claims that port, so only its kind keeps it out.
    std::vector<DeviceTarget> rows{
        emulator("A", "emulator-5554"),
        emulator("B", "emulator-5556"), // two processes claim its port
        emulator("C", "emulator-5558"), // its footprint cannot be read
        emulator("D", "avd:D"), // not running under a console serial
        DeviceTarget::make("android:R5", DeviceKind::androidPhone, "emulator-5560", "Phone", "",
                           DeviceAvailability::ready()),
        emulator("E", "emulator-5562"), // another of its port runs in a network of its own
    };
    // The listing is handed in as text, so one process listing serves all rows. Port 5556 appears
    // under both 813 and 814, which makes B ambiguous.
    const std::string listing = "PID COMMAND\n"
                                "812 /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd A -port 5554\n"
                                "813 /sdk/emulator/emulator -avd B -port 5556\n"
                                "814 /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd B -port 5556\n"
                                "815 /sdk/emulator/emulator -avd C -port 5558\n"
                                "816 /sdk/emulator/emulator -avd R -port 5560\n"
                                "817 /sdk/emulator/emulator -avd E -port 5562\n"
                                "818 /elsewhere/emulator -avd Other -port 5562\n";
    std::vector<std::int32_t> asked;
    // The first callback reads a process's footprint and may fail, as it does for 815. The second
    // decides whether a process counts at all; rejecting 818 leaves 817 as the only claimant of
    // port 5562, so E can be measured.
    auto figures = DeviceFootprints::pass(
        rows, listing,
        [&](std::int32_t pid) -> std::optional<std::uint64_t> {
            asked.push_back(pid);
            return pid == 815 ? std::nullopt : std::optional<std::uint64_t>(pid * 1000ULL);
        },
        [](std::int32_t pid) { return pid != 818; });
    // Figures are keyed by the row's id, not its serial. C was asked for but could not be read, so
    // it is absent rather than zero.
    EXPECT_EQ(figures, (std::map<std::string, std::uint64_t>{{"avd:A", 812000}, {"avd:E", 817000}}));
    // Processes are asked in row order, and ambiguous or rejected ones are never asked, so no
    // footprint is read in vain.
    EXPECT_EQ(asked, (std::vector<std::int32_t>{812, 815, 817}));
    EXPECT_TRUE(DeviceFootprints::anyEmulator(rows));
    // Row D is of the emulator kind but has no console serial, so it does not count; neither does
    // the phone.
    EXPECT_FALSE(DeviceFootprints::anyEmulator({rows[3], rows[4]}));
}

TEST(NewDeviceForm, ImageAndProfileLabels) {
    // The id is split at semicolons and empty parts are dropped, so the doubled separators still
    // give "API 35 · AOSP · ARM64". An unfamiliar tag or architecture is shown as written. An id
    // with only three parts falls back to the image's own name.
    std::vector<std::pair<std::string, std::string>> images{
        {"system-images;android-36;google_apis_ps16k;arm64-v8a",
         "API 36 · Google APIs · 16 KB pages · ARM64"},
        {"system-images;android-35;google_apis_playstore;arm64-v8a", "API 35 · Google Play · ARM64"},
        {atd, "API 34 · AOSP ATD · ARM64"},
        {"system-images;android-33;default;x86_64", "API 33 · AOSP · x86_64"},
        {"system-images;android-Baklava;google_atd;arm64-v8a", "API Baklava · Google ATD · ARM64"},
        {"system-images;tv;android-tv;arm64-v8a", "API  · android-tv · ARM64"},
        {"system-images;;android-35;;default;arm64-v8a", "API 35 · AOSP · ARM64"},
        {"system-images;android-35;default", "Fallback Name"},
    };
    for (auto& [id, label] : images) {
        EXPECT_EQ(NewDeviceDraft::imageLabel({id, "Fallback Name"}), label) << id;
    }
    // Underscores become spaces and each word gets one leading capital with the rest in lower
    // case, so PRO turns into Pro.
    EXPECT_EQ(NewDeviceDraft::profileLabel("medium_phone"), "Medium Phone");
    EXPECT_EQ(NewDeviceDraft::profileLabel("pixel_8_PRO"), "Pixel 8 Pro");
}

// A fleet offer whose order matters: the x86_64 image comes first so that lean profiles have to
// skip it, and automotive comes first so that the default hardware profile cannot simply be the
// first entry.
struct DraftFixture {
    FleetTool fleet;
    NewDeviceDraft draft;
    DraftFixture() {
        fleet.runtimes.set({{"ios18", "iOS 18.2", {{"iphone16", "iPhone 16"}, {"ipad", "iPad Air"}}},
                            {"ios17", "iOS 17.5", {{"iphone15", "iPhone 15"}}}});
        fleet.images.set({{x86, "x86"}, {pixel, "Pixel"}, {atd, "ATD"}});
        fleet.profiles.set({"automotive", "pixel_8", "pixel_7", "tv_1080p"});
    }
};

TEST(NewDeviceForm, PickDefaultsKeepsWhatIsOfferedAndFillsTheRest) {
    DraftFixture f;
    f.draft.pickDefaults(f.fleet);
    // Runtime, device type and image each take the first entry offered, whereas the hardware
    // profile passes over automotive.
    EXPECT_EQ(f.draft.runtime, "ios18");
    EXPECT_EQ(f.draft.deviceType, "iphone16");
    EXPECT_EQ(f.draft.image, x86);
    EXPECT_EQ(f.draft.profile, "pixel_8");

    f.fleet.profiles.set({"automotive", "medium_phone", "pixel_8"});
    // A fresh draft is needed because pickDefaults keeps choices that are still offered; the old
    // pixel_8 would otherwise stay.
    f.draft = NewDeviceDraft{};
    f.draft.runtime = "ios17";
    f.draft.deviceType = "iphone16"; // not on that runtime
    f.draft.pickDefaults(f.fleet);
    EXPECT_EQ(f.draft.runtime, "ios17");
    // The runtime was offered and is kept. The device type is checked against that runtime alone,
    // so iphone16 gives way to the first type of ios17.
    EXPECT_EQ(f.draft.deviceType, "iphone15");
    EXPECT_EQ(f.draft.profile, "medium_phone");

    // Lean drops an image it cannot run for the first one it can; nothing suitable clears it.
    f.draft.emulatorProfile = EmulatorProfile::slim;
    f.draft.profileChanged(f.fleet);
    EXPECT_EQ(f.draft.image, pixel);
    // The image just chosen for slim does not suit headless, so a change of profile checks the
    // current image again and moves on to the ATD one.
    f.draft.emulatorProfile = EmulatorProfile::headless;
    f.draft.profileChanged(f.fleet);
    EXPECT_EQ(f.draft.image, atd);
    f.fleet.images.set({{x86, "x86"}});
    f.draft.pickImage(f.fleet);
    EXPECT_EQ(f.draft.image, "");

    // A new runtime always brings its first device type.
    f.draft.runtime = "ios18";
    // The iPad is offered on this runtime, and pickDefaults would keep it; runtimeChanged replaces
    // it all the same.
    f.draft.deviceType = "ipad";
    f.draft.runtimeChanged(f.fleet);
    EXPECT_EQ(f.draft.deviceType, "iphone16");

    // With nothing offered, all four choices stay empty; joining them checks them in one
    // comparison.
    FleetTool empty;
    NewDeviceDraft nothing;
    nothing.pickDefaults(empty);
    EXPECT_EQ(nothing.runtime + nothing.deviceType + nothing.image + nothing.profile, "");
}

// The shared draft has every default but no name, so each case sets a name and then spoils or
// changes one more thing. A case that expects false therefore fails for the reason it gives.
TEST(NewDeviceForm, CreateIsEnabledOnlyForACompleteChoice) {
    DraftFixture f;
    f.draft.pickDefaults(f.fleet);
    struct Case {
        std::string what;
        std::function<void(NewDeviceDraft&, FleetTool&)> change;
        bool ready;
    };
    std::vector<Case> cases{
        {"Android with a name", [](NewDeviceDraft& d, FleetTool&) { d.name = "Pixel_Test"; }, true},
        {"blank name", [](NewDeviceDraft& d, FleetTool&) { d.name = " \n "; }, false},
        {"creating",
         [](NewDeviceDraft& d, FleetTool& fleet) {
             d.name = "x";
             fleet.isCreating.set(true);
         },
         false},
        {"no image",
         [](NewDeviceDraft& d, FleetTool&) {
             d.name = "x";
             d.image.clear();
         },
         false},
        {"Standard without hardware profile",
         [](NewDeviceDraft& d, FleetTool&) {
             d.name = "x";
             d.profile.clear();
         },
         false},
        {"Lean needs no hardware profile",
         [](NewDeviceDraft& d, FleetTool&) {
             d.name = "x";
             d.profile.clear();
             d.emulatorProfile = EmulatorProfile::slim;
         },
         true},
        {"Apple model offered",
         [](NewDeviceDraft& d, FleetTool&) {
             d.name = "x";
             d.isAndroid = false;
         },
         true},
        {"Apple model not on the runtime",
         [](NewDeviceDraft& d, FleetTool&) {
             d.name = "x";
             d.isAndroid = false;
             // The fleet does offer iphone15, but under ios17, while the draft's runtime is ios18.
             d.deviceType = "iphone15";
         },
         false},
    };
    for (const Case& c : cases) {
        // A new fleet for each case keeps the isCreating flag set by one case from reaching the
        // next; only the draft is copied over.
        DraftFixture copy;
        copy.draft = f.draft;
        c.change(copy.draft, copy.fleet);
        EXPECT_EQ(copy.draft.ready(copy.fleet), c.ready) << c.what;
    }
}

TEST(NewDeviceForm, HardwareNumbersAreCheckedAtCreateInOrder) {
    struct Case {
        std::string ram, heap, cores;
        // Three states matter: false raises the lowest RAM to 1536, while true and unset both
        // leave it at 1024.
        std::optional<bool> lowRAM;
        std::string error; // empty: accepted
    };
    // Surrounding white space and a leading plus are accepted; inner spaces, fractions and
    // out-of-range values are not. In the case with 8193 and heap 0 both are wrong and RAM is
    // reported, because it is checked first. The twenty nines exceed a 64-bit integer and still
    // give the ordinary range message.
    std::vector<Case> cases{
        {"", "", "", std::nullopt, ""},
        {" 2048\n", "+512", "8", std::nullopt, ""},
        {"1024", "", "", std::nullopt, ""},
        {"1024", "", "", false, "RAM must be a whole number from 1536 to 8192."},
        {"8193", "0", "", true, "RAM must be a whole number from 1024 to 8192."},
        {"2 048", "", "", std::nullopt, "RAM must be a whole number from 1024 to 8192."},
        {"", "1.5", "", std::nullopt, "Heap must be a whole number from 1 to 8192."},
        {"", "", "-1", std::nullopt, "CPU cores must be a whole number from 1 to 8."},
        {"", "", "99999999999999999999", std::nullopt, "CPU cores must be a whole number from 1 to 8."},
    };
    for (const Case& c : cases) {
        NewDeviceDraft draft;
        draft.ram = c.ram;
        draft.heap = c.heap;
        draft.cores = c.cores;
        draft.options.lowRAM = c.lowRAM;
        std::string error;
        try {
            // Called for its exception alone: the text thrown is what the user would read, and an
            // empty error means the numbers passed.
            draft.hardwareOptions();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        EXPECT_EQ(error, c.error) << c.ram << "/" << c.heap << "/" << c.cores;
    }
    NewDeviceDraft draft;
    draft.ram = " 2048\n";
    draft.cores = "4";
    draft.options.audio = true;
    // The typed texts are merged into the options already set on the draft: audio is carried over,
    // and the blank heap stays unset instead of becoming zero.
    EmulatorHostOptions folded = draft.hardwareOptions();
    EXPECT_EQ(folded.ramMiB, 2048);
    EXPECT_FALSE(folded.heapMiB);
    EXPECT_EQ(folded.cores, 4);
    EXPECT_EQ(folded.audio, true);

    // A bad number stops Create before the fleet tool hears of it.
    FleetTool fleet;
    draft.name = "Lean";
    draft.image = pixel;
    draft.emulatorProfile = EmulatorProfile::slim;
    // Only this number is wrong, one above the limit of 8; name, image and profile are complete.
    // create() turns the exception into inputError instead of letting it escape.
    draft.cores = "9";
    draft.create(fleet);
    EXPECT_EQ(draft.inputError, "CPU cores must be a whole number from 1 to 8.");
    EXPECT_FALSE(fleet.isCreating.get());
}

} // namespace deviceListRulesTests
} // namespace obrisk
