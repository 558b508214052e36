// Android tuning commands of perfprobe, run from outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunTool.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_android_tests {

using json = nlohmann::ordered_json;
using obrisk::testing::runTool;
using obrisk::testing::ToolResult;

const std::string kPerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";
// Holds the fixture SDK and the AVD configuration that the doctor tests read.
const std::string kData = OBRISK_TEST_DATA_DIR;

// The request goes as the second command-line argument, not on standard input.
ToolResult perfprobe(const std::string& command, const std::string& request) {
    return runTool(kPerfprobe, {command, request});
}

// One run of a command. Both output streams are compared whole, so the expected error text
// includes its final newline.
struct Case {
    const char* name;
    std::string request;
    std::string out; // exact standard output; empty when the run fails
    std::string err;
    int status;
};

// Starts a new process for each row. The checks are EXPECTs, so a failing row is reported under
// its name and the later rows still run.
void expectCases(const std::string& command, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = perfprobe(command, c.request);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Closes the JSON object of the headless plan below. The standard profile returns both of these
// lists empty.
const std::string kFixedTail =
    R"("remove_keys":["skin.path","skin.path.backup"],"remove_prefixes":["hw.display","hw.foldable",)"
    R"("hw.resizable","hw.sensor.hinge","hw.sensor.roll"]})";

TEST(PerfprobeAndroidHost, WorkedExampleAndRefusals) {
    // The escapes are en dashes, and the tool's message must contain the same characters. The one
    // text serves both limits, so it appears for a value that is too low as well as for one that
    // is too high.
    const std::string ram =
        "RAM must be 1024\u20138192 MiB in low-RAM mode or 1536\u20138192 MiB otherwise\n";
    // A null option counts as not given, so standard accepts "cores":null but refuses "cores":4.
    // The lower RAM limit depends on low_ram: 1024 is refused once low_ram is false, because the
    // floor is then 1536. With RAM at 9000 and the heap at 0 both are wrong, and the RAM message
    // comes first. Parse errors give the column where the offending token ends: in the
    // "options":null row, null fills columns 29 to 32.
    expectCases(
        "android-host-plan",
        {
            {"headless with nothing else", R"({"profile":"headless"})",
             R"({"launch_arguments":["-skin","720x1600","-lowram","-memory","1024","-cores","2","-camera-back","none",)"
             R"("-camera-front","none","-no-boot-anim","-no-audio","-no-snapshot-load","-no-snapshot-save","-no-metrics",)"
             R"("-gpu","swiftshader"],"config_changes":{"fastboot.forceColdBoot":"yes","fastboot.forceFastBoot":"no",)"
             R"("hw.camera.back":"none","hw.camera.front":"none","hw.cpu.ncore":"2","hw.gpu.enabled":"yes",)"
             R"("hw.gpu.mode":"swiftshader","hw.lcd.height":"1600","hw.lcd.width":"720","hw.ramSize":"1024",)"
             R"("showDeviceFrame":"no","skin.dynamic":"yes","skin.name":"720x1600"},)" +
                 kFixedTail,
             "", 0},
            {"standard with null options", R"({"profile":"standard","image":"x","options":{"cores":null}})",
             R"({"launch_arguments":[],"config_changes":{},"remove_keys":[],"remove_prefixes":[]})", "", 0},
            {"standard with an option", R"({"profile":"standard","options":{"cores":4}})", "",
             "Choose Slim or Headless to tune an emulator profile\n", 1},
            {"low RAM off refuses 1024", R"({"profile":"slim","options":{"low_ram":false,"ram_mib":1024}})",
             "", ram, 1},
            {"above 8192", R"({"profile":"lean","options":{"ram_mib":8193}})", "", ram, 1},
            {"RAM message wins over heap", R"({"profile":"slim","options":{"ram_mib":9000,"heap_mib":0}})",
             "", ram, 1},
            {"heap zero", R"({"profile":"slim","options":{"heap_mib":0}})", "",
             "The heap must be positive and no larger than guest RAM\n", 1},
            {"options null", R"({"profile":"slim","options":null})", "",
             "invalid type: null, expected struct RequestOptions at line 1 column 32\n", 1},
            {"unknown option", R"({"profile":"slim","options":{"ram":1}})", "",
             "unknown field `ram`, expected one of `ram_mib`, `heap_mib`, `cores`, `low_ram`, `gpu`, "
             "`audio`, `cameras`, "
             "`dpad`, `boot_animation`, `snapshots` at line 1 column 34\n",
             1},
            {"unknown profile", R"({"profile":"fast"})", "",
             "unknown variant `fast`, expected one of `standard`, `lean`, `slim`, `headless` at line 1 "
             "column 17\n",
             1},
            {"zero cores", R"({"profile":"slim","options":{"cores":0}})", "",
             "invalid value: integer `0`, expected a nonzero u8 at line 1 column 38\n", 1},
        });
}

TEST(PerfprobeAndroidHost, DerivedValues) {
    // A failed run has no output, so an empty object is parsed in its place. The failure then
    // shows as a wrong status with the tool's message, not as a parse exception.
    auto plan = [](const std::string& request) {
        auto r = perfprobe("android-host-plan", request);
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out.empty() ? "{}" : r.out);
    };
    // The deduced return type copies the value out of the temporary plan. A missing key gives
    // null, which fails the comparison instead of throwing.
    auto ramOf = [&](const std::string& request) { return plan(request)["config_changes"]["hw.ramSize"]; };
    // RAM left unset depends on profile and image. The Play Store image gives slim 1536 and
    // headless 1024.
    EXPECT_EQ(ramOf(R"({"profile":"slim","image":"system-images;android-36;google_apis_playstore;x86_64"})"),
              "1536");
    EXPECT_EQ(
        ramOf(R"({"profile":"headless","image":"system-images;android-36;google_apis_playstore;x86_64"})"),
        "1024");
    // The same kind of 16k image gives 1536 for android-37.0 and 1024 for android-36, so the
    // release in the image ID matters as well as the image type.
    EXPECT_EQ(ramOf(R"({"profile":"slim","image":"system-images;android-37.0;google_apis_ps16k;arm64-v8a"})"),
              "1536");
    EXPECT_EQ(ramOf(R"({"profile":"slim","image":"system-images;android-36;google_apis_ps16k;arm64-v8a"})"),
              "1024");
    // An explicit ram_mib beats the 1536 that slim would otherwise take for this image.
    EXPECT_EQ(
        ramOf(
            R"({"profile":"slim","image":"system-images;android-36;google_apis_playstore;x86_64","options":{"ram_mib":1024}})"),
        "1024");
    // Turning low-RAM mode off lifts the value to that mode's floor, even with no image named.
    EXPECT_EQ(ramOf(R"({"profile":"slim","options":{"low_ram":false}})"), "1536");

    // The request may also be an array, read by position as profile, image and options. The heap
    // equals guest RAM here, 2048 each, which is the largest heap the limit allows.
    auto full =
        plan(R"(["slim",null,{"ram_mib":2048,"heap_mib":2048,"cores":4,"low_ram":false,"gpu":"auto",)"
             R"("audio":true,"cameras":true,"dpad":false,"boot_animation":true,"snapshots":"quick_boot"}])");
    // With audio, cameras, boot animation and quick boot turned on, the matching "-no-" switches
    // drop out, and -lowram goes with low_ram false. The cameras keep their switches but change to
    // emulated.
    EXPECT_EQ(
        full["launch_arguments"].dump(),
        R"(["-skin","720x1600","-memory","2048","-cores","4","-camera-back","emulated","-camera-front",)"
        R"("emulated","-no-metrics","-gpu","auto"])");
    EXPECT_EQ(full["config_changes"]["vm.heapSize"], "2048");
    EXPECT_EQ(full["config_changes"]["hw.audioInput"], "yes");
    EXPECT_EQ(full["config_changes"]["hw.dPad"], "no");
    EXPECT_EQ(full["config_changes"]["fastboot.forceFastBoot"], "yes");
    // The snapshots option is given as an object with one key here, where the request above used a
    // plain string.
    auto saveOnly =
        plan(R"({"profile":"headless","options":{"snapshots":{"save_only":null},"audio":false}})");
    EXPECT_EQ(saveOnly["config_changes"]["fastboot.forceColdBoot"], "yes");
    EXPECT_EQ(saveOnly["config_changes"]["hw.audioOutput"], "no");
    // Searching for three neighbours in a row proves an absence: -no-snapshot-save would stand
    // between -no-snapshot-load and -no-metrics if saving were off.
    EXPECT_NE(saveOnly["launch_arguments"].dump().find(R"("-no-audio","-no-snapshot-load","-no-metrics")"),
              std::string::npos);
}

// Leaves the options key out when options is null. A receipt with an explicit null is a different
// input, which the version table sets by hand.
json receipt(int version, json entries, json options = nullptr, bool restored = false) {
    json r{{"version", version}, {"avd", "Pixel"}, {"entries", entries}, {"restored", restored}};
    if (!options.is_null()) {
        r["options"] = options;
    }
    return r;
}

// value is a string, or JSON null for a setting that had no value. The ordered json type keeps the
// keys in this order, which matters where an expected parse error counts columns.
json entry(const std::string& kind, const std::string& key, json value) {
    return {{"kind", kind}, {"key", key}, {"value", value}};
}

// A full set for a plan with default options. Tests address entries by position: 0 is the window
// scale, 3 the cached-process limit and 4 the package. The limit's value is the string "null", not
// JSON null, and the two are restored differently. cachedKind moves the limit between config and
// config_override, which goes with receipt version 7.
json baseEntries(const std::string& cachedKind = "config") {
    return {entry("global", "window_animation_scale", "1.0"),
            entry("global", "transition_animation_scale", "-1"),
            entry("global", "animator_duration_scale", nullptr),
            entry(cachedKind, "max_cached_processes", "null"), entry("package", "com.android.traceur", "1")};
}

TEST(PerfprobeAndroidGuest, ReceiptVersionsAndChecks) {
    // The avd argument goes into the request alone, while the receipt keeps "Pixel", so a caller
    // can make the two disagree.
    auto planOf = [](json r, bool restoring = false, std::string avd = "Pixel") {
        return perfprobe("android-guest-plan",
                         json{{"avd", avd}, {"restoring", restoring}, {"receipt", r}}.dump());
    };
    const std::string version = "Guest trim receipt version and options do not match\n";
    struct VersionCase {
        int version;
        json options;
        const char* cachedKind;
        std::string err;
        bool nullOptions = false; // "options": null, which only keys typed "or null" take
    };
    json location{{"disable_location", true}};
    json bluetoothAndSync{{"disable_bluetooth", true}, {"disable_sync", true}};
    // Version and options must fit together: 1 goes without options, 2 needs them, and 3 refuses
    // an empty set. Version 7 is accepted without options, but its limit must be of kind
    // config_override, so the row with config fails on the entry and not on the version. The rows
    // with location, bluetooth and sync get past the version check and fail because baseEntries
    // holds no settings for those options.
    const std::vector<VersionCase> versions = {
        {1, nullptr, "config", ""},
        {2, nullptr, "config", version},
        {2, json::object(), "config", ""},
        {3, json::object(), "config", version},
        {0, nullptr, "config", version},
        {8, json::object(), "config", version},
        {7, nullptr, "config_override", ""},
        {7, json::object(), "config", "Invalid or duplicate guest trim entry: max_cached_processes\n"},
        {3, location, "config", "Guest trim receipt is missing required settings\n"},
        {6, bluetoothAndSync, "config", "Guest trim receipt is missing required settings\n"},
        {1, nullptr, "config", "invalid type: null, expected struct Options at line 1 column 426\n", true},
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        json r0 = receipt(v.version, baseEntries(v.cachedKind), v.options);
        // Set after the call because receipt() drops a null. The column 426 in the expected
        // message counts into this dumped request, so a change to the text or order of the base
        // entries shifts it.
        if (v.nullOptions) {
            r0["options"] = nullptr;
        }
        auto r = planOf(r0);
        EXPECT_EQ(r.err, v.err);
        EXPECT_EQ(r.status, v.err.empty() ? 0 : 1);
    }

    // The request's empty AVD name does not match the receipt's "Pixel".
    auto r = planOf(receipt(1, baseEntries()), false, "");
    EXPECT_EQ(r.err, "Guest trim receipt identity is invalid\n");
    // The same options are tried under versions 2 and 5. Version 2 is refused for the mismatch,
    // while 5 passes that check and gets as far as the name of the package to keep, so the version
    // is checked first.
    r = planOf(
        receipt(2, baseEntries(),
                {{"keep_packages", {"com.google.android.as"}}, {"disable_search_and_assistant", true}}));
    EXPECT_EQ(r.err, "Guest trim receipt version and options do not match\n");
    r = planOf(
        receipt(5, baseEntries(),
                {{"keep_packages", {"com.google.android.as"}}, {"disable_search_and_assistant", true}}));
    EXPECT_EQ(r.err, "Unknown guest package to keep: com.google.android.as\n");
    // The repeated key has another value, "0" against "1.0", so duplicates are judged without
    // regard to the value.
    auto duplicated = baseEntries();
    duplicated.push_back(entry("global", "window_animation_scale", "0"));
    EXPECT_EQ(planOf(receipt(1, duplicated)).err,
              "Invalid or duplicate guest trim entry: window_animation_scale\n");
    // An animation scale needs digits on both sides of its point, with no exponent, plus sign or
    // second point. A minus sign is allowed, as the "-1" in the base entries shows.
    for (const char* bad : {".5", "5.", "", "1e3", "+1", "1.2.3"}) {
        auto entries = baseEntries();
        entries[0]["value"] = bad;
        EXPECT_EQ(planOf(receipt(1, entries)).err,
                  "Invalid or duplicate guest trim entry: window_animation_scale\n")
            << bad;
    }
    // The package entry takes "1", but not these two numbers or null.
    for (const json& bad : {json("5"), json("12"), json(nullptr)}) {
        auto entries = baseEntries();
        entries[4]["value"] = bad;
        EXPECT_EQ(planOf(receipt(1, entries)).err,
                  "Invalid or duplicate guest trim entry: com.android.traceur\n");
    }

    // Apply and restore directions.
    r = planOf(receipt(1, baseEntries()));
    // Each step carries the original entry beside the tuned value and the command that sets it.
    // The text is compared whole, so the order of steps and keys counts too.
    EXPECT_EQ(
        r.out,
        R"([{"entry":{"kind":"global","key":"window_animation_scale","value":"1.0"},"tuned":"0","arguments":)"
        R"(["settings","put","global","window_animation_scale","0"]},{"entry":{"kind":"global","key":)"
        R"("transition_animation_scale","value":"-1"},"tuned":"0","arguments":["settings","put","global",)"
        R"("transition_animation_scale","0"]},{"entry":{"kind":"global","key":"animator_duration_scale",)"
        R"("value":null},"tuned":"0","arguments":["settings","put","global","animator_duration_scale","0"]},)"
        R"({"entry":{"kind":"config","key":"max_cached_processes","value":"null"},"tuned":"16","arguments":)"
        R"(["device_config","put","activity_manager","max_cached_processes","16"]},{"entry":{"kind":"package",)"
        R"("key":"com.android.traceur","value":"1"},"tuned":"3","arguments":["pm","disable-user","--user","0",)"
        R"("com.android.traceur"]}])");
    // Restoring turns the stored values into commands, with the entries in the order of the
    // receipt.
    auto restore = json::parse(planOf(receipt(1, baseEntries(), nullptr, true), true).out);
    // The lines below index up to 4, so a shorter list must stop the test here.
    ASSERT_EQ(restore.size(), 5u);
    // JSON null means that the setting did not exist, so it is deleted instead of written.
    EXPECT_EQ(restore[2]["arguments"].dump(), R"(["settings","delete","global","animator_duration_scale"])");
    // The string "null" is an ordinary value here and is put back as it stands.
    EXPECT_EQ(restore[3]["arguments"].dump(),
              R"(["device_config","put","activity_manager","max_cached_processes","null"])");
    EXPECT_EQ(restore[4]["arguments"].dump(), R"(["pm","enable","--user","0","com.android.traceur"])");
    // A receipt marked as restored has nothing left to apply.
    EXPECT_EQ(planOf(receipt(1, baseEntries(), nullptr, true)).out, "[]");
    // Keeping animations removes three of the five changes and keeping the process limit removes
    // one, which leaves the package.
    json keepAll{{"keep_animations", true}, {"cached_processes", "keep"}};
    EXPECT_EQ(json::parse(planOf(receipt(2, baseEntries(), keepAll)).out).size(), 1u);
}

TEST(PerfprobeAndroidGuest, PreviewAndReconcile) {
    auto entries = baseEntries();
    // Both features are to be switched off and both are required, with bluetooth listed first, yet
    // the one message is about Account Sync.
    auto r = perfprobe("android-guest-preview",
                       json{{"avd", "Pixel"},
                            {"observed", entries},
                            {"options", {{"disable_sync", true}, {"disable_bluetooth", true}}},
                            {"required_features", {"bluetooth", "account-sync"}}}
                           .dump());
    EXPECT_EQ(r.err, "This test requires Account Sync. Keep it on to preview these settings.\n");

    // With no options in the request, the receipt in the reply has version 2 and the defaults
    // written out. The limit of "16" there is the value that the guest plan applies.
    r = perfprobe("android-guest-preview", json{{"avd", "Pixel"}, {"observed", entries}}.dump());
    ASSERT_EQ(r.status, 0) << r.err;
    auto preview = json::parse(r.out);
    EXPECT_EQ(preview["receipt"]["version"], 2);
    EXPECT_EQ(preview["receipt"]["options"].dump(),
              R"({"cached_processes":"16","keep_animations":false,"keep_packages":[]})");
    EXPECT_EQ(preview["changes"].size(), 5u);

    // A limit observed as config_override gives the receipt version 7 instead of 2.
    auto overrides = baseEntries("config_override");
    r = perfprobe("android-guest-preview", json{{"avd", "Pixel"}, {"observed", overrides}}.dump());
    EXPECT_EQ(json::parse(r.out)["receipt"]["version"], 7);

    // Reconcile: tuned value reports nothing, the old value is re-applied, a third value conflicts.
    json stored = preview["receipt"];
    // Compared with the receipt, window scale, process limit and package hold their tuned values
    // "0", "16" and "3", so nothing is reported. The transition scale is back at its original "-1"
    // and must be applied again. The animator scale of "2" is neither the original null nor the
    // tuned "0", so it is a conflict and is not overwritten.
    json observed = {
        entry("global", "window_animation_scale", "0"), entry("global", "transition_animation_scale", "-1"),
        entry("global", "animator_duration_scale", "2"), entry("config", "max_cached_processes", "16"),
        entry("package", "com.android.traceur", "3")};
    r = perfprobe("android-guest-reconcile",
                  json{{"avd", "Pixel"}, {"receipt", stored}, {"observed", observed}}.dump());
    ASSERT_EQ(r.status, 0) << r.err;
    auto reconciliation = json::parse(r.out);
    ASSERT_EQ(reconciliation["changes"].size(), 1u);
    EXPECT_EQ(reconciliation["changes"][0]["entry"]["key"], "transition_animation_scale");
    EXPECT_EQ(reconciliation["conflicts"].dump(), R"(["animator_duration_scale"])");

    // Removes the package, so one receipt entry has no observation.
    observed.erase(4);
    r = perfprobe("android-guest-reconcile",
                  json{{"avd", "Pixel"}, {"receipt", stored}, {"observed", observed}}.dump());
    EXPECT_EQ(r.err, "Guest observations do not match the receipt\n");
    // Brings the count back to five with a repeated key. The duplicate is reported here, not the
    // package that is still missing.
    observed.push_back(entry("global", "window_animation_scale", "0"));
    r = perfprobe("android-guest-reconcile",
                  json{{"avd", "Pixel"}, {"receipt", stored}, {"observed", observed}}.dump());
    EXPECT_EQ(r.err, "Duplicate guest observation: window_animation_scale\n");
    // For a restored receipt the observations need not match: an empty list is accepted and yields
    // no changes.
    stored["restored"] = true;
    r = perfprobe("android-guest-reconcile",
                  json{{"avd", "Pixel"}, {"receipt", stored}, {"observed", json::array()}}.dump());
    EXPECT_EQ(r.out, R"({"changes":[],"conflicts":[]})");
}

TEST(PerfprobeAndroidGuest, CacheReadback) {
    // The second line is indented and ends in a carriage return, and both must be tolerated.
    const std::string dump = "CUR_MAX_CACHED_PROCESSES=8\n  mCustomizedMaxCachedProcesses=32\r\n";
    // A null configured value leaves the key out of the request.
    auto request = [](const std::string& settings, json configured) {
        json r{{"activity_settings", settings}};
        if (!configured.is_null()) {
            r["configured"] = configured;
        }
        return r.dump();
    };
    // The expected limit is the developer override if there is one, else the configured value,
    // else the platform default, and matches compares it with the effective limit. With the dump
    // above and nothing configured, 32 is expected against an effective 8, so matches is false. An
    // override of 4 beats the configured 8. "+4" parses, "-1" is refused, and 2147483648 is one
    // more than a signed 32-bit integer holds. A repeated key is an error even when both lines
    // agree.
    expectCases(
        "android-guest-cache",
        {
            {"configured matches", request(dump, "8"),
             R"({"effective":8,"platform_default":32,"developer_override":null,"expected":8,"matches":true})",
             "", 0},
            {"default expected", request(dump, nullptr),
             R"({"effective":8,"platform_default":32,"developer_override":null,"expected":32,"matches":false})",
             "", 0},
            {"unparsable configured counts as absent", request(dump, "null"),
             R"({"effective":8,"platform_default":32,"developer_override":null,"expected":32,"matches":false})",
             "", 0},
            {"override wins", request(dump + "mOverrideMaxCachedProcesses=+4\n", "8"),
             R"({"effective":8,"platform_default":32,"developer_override":4,"expected":4,"matches":false})",
             "", 0},
            {"negative override", request(dump + "mOverrideMaxCachedProcesses=-1\n", nullptr), "",
             "ActivityManager reported an invalid default or developer override\n", 1},
            {"repeated key", request(dump + "CUR_MAX_CACHED_PROCESSES=8\n", nullptr), "",
             "ActivityManager reported CUR_MAX_CACHED_PROCESSES more than once\n", 1},
            {"space after equals", request("CUR_MAX_CACHED_PROCESSES= 8\n", nullptr), "",
             "Invalid ActivityManager value for CUR_MAX_CACHED_PROCESSES\n", 1},
            {"space before equals does not match", request("CUR_MAX_CACHED_PROCESSES =8\n", nullptr), "",
             "ActivityManager did not report the effective cached-process limit\n", 1},
            {"out of range", request("CUR_MAX_CACHED_PROCESSES=2147483648\n", nullptr), "",
             "Invalid ActivityManager value for CUR_MAX_CACHED_PROCESSES\n", 1},
            {"no default", request("CUR_MAX_CACHED_PROCESSES=8\n", nullptr), "",
             "ActivityManager did not report its default cached-process limit\n", 1},
        });
}

// Unlike the receipts, absent values are sent as explicit nulls here.
std::string doctorRequest(const std::string& sdk, json image = nullptr, json config = nullptr) {
    return json{{"sdk", sdk}, {"image", image}, {"avd_config", config}}.dump();
}

TEST(PerfprobeAndroidDoctor, FixtureSdkTrees) {
    // An SDK folder with nothing in it.
    char emptySdk[] = "/tmp/perfprobe-sdk-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a modifiable
    // array.
    ASSERT_NE(::mkdtemp(emptySdk), nullptr);
    auto r = perfprobe("android-doctor", doctorRequest(emptySdk));
    ::rmdir(emptySdk);
    // An SDK that is not ready is a result, not an error: the status is 1, but the report is on
    // standard output and the error stream is empty.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // The expected text names the host architecture, so it holds on an aarch64 host.
    EXPECT_EQ(
        r.out,
        R"({"ready":false,"host_architecture":"aarch64","emulator_revision":null,"platform_tools_revision":null,)"
        R"("requested_image":null,"installed_images":[],"avd":null,"issues":[{"code":"emulator-missing",)"
        R"("blocking":true,"message":"Install Android Emulator in SDK Manager."},{"code":"adb-missing",)"
        R"("blocking":true,"message":"Install Android SDK Platform-Tools in SDK Manager."},{"code":)"
        R"("compatible-image-missing","blocking":true,"message":"Install a system image matching the emulator )"
        R"(host architecture."}]})");

    // The fixture SDK: two valid arm64 images, one x86_64 image, one with an empty system.img.
    const std::string sdk = kData + "/sdk";
    r = perfprobe("android-doctor", doctorRequest(sdk));
    EXPECT_EQ(r.status, 0) << r.out;
    auto report = json::parse(r.out);
    EXPECT_EQ(report["emulator_revision"], "35.1.19");
    EXPECT_EQ(report["platform_tools_revision"], "35.0.2");
    // The image with the empty system.img is left out, so three of the four appear. The first asks
    // for emulator 35.1.20 while 35.1.19 is installed, yet the issue list stays empty because no
    // image was requested.
    EXPECT_EQ(
        report["installed_images"].dump(),
        R"([{"id":"system-images;android-35;google_apis;arm64-v8a","revision":"9","compatible":true,)"
        R"("page_size_16k":false,"minimum_emulator":"35.1.20"},{"id":"system-images;android-35;google_apis;)"
        R"(x86_64","revision":"3","compatible":false,"page_size_16k":false,"minimum_emulator":null},)"
        R"({"id":"system-images;android-36.1;google_apis_ps16k;arm64-v8a","revision":null,"compatible":true,)"
        R"("page_size_16k":true,"minimum_emulator":"35.1.10"}])");
    EXPECT_EQ(report["issues"].dump(), "[]");

    // The AVD names the arm64 image with Windows separators; its minimum emulator is newer.
    r = perfprobe("android-doctor", doctorRequest(sdk, nullptr, kData + "/avd/config.ini"));
    EXPECT_EQ(r.status, 1);
    report = json::parse(r.out);
    // No image is in the request, so the one from the AVD's configuration is taken, with its
    // separators turned into semicolons.
    EXPECT_EQ(report["requested_image"], "system-images;android-35;google_apis;arm64-v8a");
    EXPECT_EQ(report["avd"].dump(),
              R"({"gpu_mode":"swiftshader_indirect","gpu_enabled":"no","ram":"4096","quick_boot":true})");
    std::vector<std::string> codes;
    for (const auto& issue : report["issues"]) {
        codes.push_back(issue["code"]);
    }
    // Compares the order of the issues too, which the index 2 below relies on.
    EXPECT_EQ(codes, (std::vector<std::string>{"gpu-mode", "quick-boot", "emulator-revision"}));
    EXPECT_EQ(report["issues"][2]["message"],
              "Update Android Emulator to the minimum revision required by the image.");

    r = perfprobe("android-doctor", doctorRequest(sdk, "system-images;android-35;google_apis;x86_64"));
    EXPECT_EQ(json::parse(r.out)["issues"][0]["code"], "image-architecture");
    r = perfprobe("android-doctor",
                  doctorRequest(sdk, "system-images;android-36.1;google_apis_ps16k;arm64-v8a"));
    // The 16k issue is reported without blocking, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json::parse(r.out)["issues"][0]["code"], "image-16k");
    r = perfprobe("android-doctor",
                  doctorRequest(sdk, "system-images;android-36;broken;arm64-v8a", kData + "/avd/config.ini"));
    // The list is reused and must be emptied, or the codes of the earlier report would stay in
    // front. This request names an image other than the one in the AVD's configuration, which adds
    // the mismatch.
    codes.clear();
    report = json::parse(r.out);
    for (const auto& issue : report["issues"]) {
        codes.push_back(issue["code"]);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"image-mismatch", "gpu-mode", "quick-boot", "image-missing"}));

    // Malformed requests give no report at all: standard output is empty and the reason is on the
    // error stream. The file name must be config.ini in lower case.
    expectCases(
        "android-doctor",
        {
            {"relative sdk", doctorRequest("Android/sdk"), "", "Use an absolute Android SDK path\n", 1},
            {"three-part image", doctorRequest(sdk, "system-images;android-35;google_apis"), "",
             "Expected an SDK system image package ID\n", 1},
            {"config named otherwise", doctorRequest(sdk, nullptr, kData + "/avd/Config.ini"), "",
             "Use the absolute path to an AVD config.ini\n", 1},
            {"config that is missing", doctorRequest(sdk, nullptr, kData + "/missing/config.ini"), "",
             "Expected a regular configuration file\n", 1},
        });
}

TEST(PerfprobeAndroidDoctor, OversizedConfiguration) {
    char dir[] = "/tmp/perfprobe-avd-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/config.ini";
    // 64 KiB is 65536 bytes, so the first size is the largest accepted and the second is one byte
    // over.
    for (std::size_t size : {65536u, 65537u}) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::string text(size, '#');
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing flushes the buffered text, which the tool's process must find in the file.
        std::fclose(f);
        auto r = perfprobe("android-doctor", doctorRequest(kData + "/sdk", nullptr, path));
        EXPECT_EQ(r.err, size == 65536 ? "" : "Configuration exceeds 64 KiB\n") << size;
    }
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(PerfprobeAndroidGuest, HealthCpuAndMemory) {
    // Wraps the text in a request with one key. The dump escapes line breaks and carriage returns,
    // so the samples below can be written as plain output.
    auto text = [](const char* key, const std::string& value) { return json{{key, value}}.dump(); };
    // Carriage returns, blanks around a line and blank lines at the end are tolerated, but the
    // package line must come before the activity line. An empty boot_completed value means that
    // the guest has not booted yet, and the run still succeeds. Text without that property is an
    // error.
    expectCases(
        "android-guest-health",
        {
            {"ready",
             text("observation", "boot_completed=1\r\n Service package: found \nService activity: found\n\n"),
             R"({"ready":true,"boot_completed":true,"missing_services":[]})", "", 0},
            {"not booted",
             text("observation", "boot_completed=\nService package: not found\nService activity: not found"),
             R"({"ready":false,"boot_completed":false,"missing_services":["package","activity"]})", "", 0},
            {"empty", text("observation", ""), "", "Unexpected Android boot property\n", 1},
            {"wrong order",
             text("observation", "boot_completed=1\nService activity: found\nService package: found"), "",
             "Unexpected Android framework service status\n", 1},
            {"extra output",
             text("observation", "boot_completed=1\nService package: found\nService activity: found\nx"), "",
             "Unexpected output after Android framework service status\n", 1},
            {"unknown key", R"({"observation":"","extra":1})", "",
             "unknown field `extra`, expected `observation` at line 1 column 25\n", 1},
        });

    // Announces 900 threads and lists none, yet is accepted, so the thread count of the first
    // sample is not checked against its rows.
    const std::string first =
        "Threads: 900 total\nMem: x\nSwap: y\n800%cpu 10%user 700%idle\nPID TID[%CPU]CMD\n";
    // Announces three threads, so three rows must follow it. Its capacity of 400 and idle share of
    // 385 are the ones the reply reports, not the 800 and 700 of the first sample.
    const std::string second = "Threads: 3 total, 1 running\nMem: x\nSwap: y\n400%cpu 5%user 385%idle\n"
                               "    PID   TID[%CPU]CMD\n";
    // Threads are sorted by share, highest first. At equal shares thread 11 comes before 12,
    // although the input lists 12 first. A name keeps its inner blank, as in "binder thread", and
    // loses those at its end. One thread ID under two processes is refused, as are a negative or
    // hexadecimal share and a count of zero. Unicode blanks separate and trim fields as plain ones
    // do.
    expectCases(
        "android-guest-cpu",
        {
            {"second sample sorted",
             text("top", first + "1 1 1.0 init\n" + second +
                             "10 12 2.5 RenderThread\n10 11 2.5 main  \n20 21 0 binder thread\n"),
             R"({"capacity_percent":400,"idle_percent":385,"threads":[{"pid":10,"tid":11,"name":"main","cpu_percent":2.5},)"
             R"({"pid":10,"tid":12,"name":"RenderThread","cpu_percent":2.5},{"pid":20,"tid":21,"name":"binder thread",)"
             R"("cpu_percent":0.0}]})",
             "", 0},
            {"one sample", text("top", second + "1 1 1 a\n2 2 1 b\n3 3 1 c\n"), "",
             "Expected two Android CPU samples\n", 1},
            {"missing rows", text("top", first + second + "1 1 1 a\n"), "",
             "Incomplete Android CPU thread rows\n", 1},
            {"negative share", text("top", first + second + "1 1 -1 a\n2 2 1 b\n3 3 1 c\n"), "",
             "Invalid Android thread CPU percentage\n", 1},
            {"duplicate tid", text("top", first + second + "1 1 1 a\n2 1 1 b\n3 3 1 c\n"), "",
             "Missing name or duplicate Android thread ID\n", 1},
            {"idle in capitals",
             text("top", first + "Threads: 1\nMem\nSwap\n400%cpu 385%IDLE\nPID TID[%CPU]CMD\n1 1 1 a\n"), "",
             "Invalid Android CPU idle total\n", 1},
            {"zero threads",
             text("top", first + "Threads: 0\nMem\nSwap\n400%cpu 385%idle\nPID TID[%CPU]CMD\n"), "",
             "Invalid Android CPU count or ID\n", 1},
            {"unicode white space",
             text("top", first + second + "1\u20031 1 main\u00a0\n2\u30002 1\u2003b\n3 3 0.5 c\n"),
             R"({"capacity_percent":400,"idle_percent":385,"threads":[{"pid":1,"tid":1,"name":"main","cpu_percent":1.0},)"
             R"({"pid":2,"tid":2,"name":"b","cpu_percent":1.0},{"pid":3,"tid":3,"name":"c","cpu_percent":0.5}]})",
             "", 0},
            {"hexadecimal share", text("top", first + second + "1 1 0x1 a\n2 2 1 b\n3 3 1 c\n"), "",
             "Invalid Android thread CPU percentage\n", 1},
        });

    // Two blanks of indentation mark a group and four a process in it. In the last row the process
    // ID comes from the second parenthesis, so "(pid x)" stays part of the name.
    const std::string summary = "Applications Memory Usage\nTotal PSS by OOM adjustment:\n"
                                "  1,024K: Native\n    1,024K: init (pid 1)\n"
                                "  2,048K: System\n    2,048K: system (pid x) (pid 42 / activities)\n";
    // Sizes are in units of 1024 bytes with commas between thousands: 2,000,000K becomes
    // 2048000000. Lost RAM may be negative, so -5K becomes -5120. The Tuning line leaves no trace
    // in the reply.
    const std::string totals = " Total RAM: 2,000,000K (status normal)\n Free RAM: 1,000K ( 1K cached)\n"
                               " Used RAM: 3K\n Lost RAM: -5K\n Tuning: 256 (large 512)\n";
    // One expected reply uses the raw string delimiter j, because its process name ends in a
    // parenthesis followed by a quote, which would close a plain raw string. With no ZRAM line,
    // zram_bytes is null. Negative free RAM is refused, unlike lost RAM. A process ID may appear
    // once over all groups: "other (pid 1)" in Cached clashes with init in Native. A group needs
    // at least one process, and a line without a colon is an error even after the totals.
    expectCases(
        "android-guest-memory",
        {
            {"two groups", text("meminfo", summary + totals),
             R"({"total_bytes":2048000000,"free_bytes":1024000,"used_bytes":3072,"lost_bytes":-5120,"zram_bytes":null,)"
             R"("groups":[{"name":"Native","pss_bytes":1048576,"processes":[{"name":"init","pid":1,"pss_bytes":1048576}]},)"
             R"j({"name":"System","pss_bytes":2097152,"processes":[{"name":"system (pid x)","pid":42,"pss_bytes":2097152}]}]})j",
             "", 0},
            {"unicode blanks",
             text("meminfo", "Total PSS by OOM adjustment:\n\u3000 1,024K:\u00a0Native\u00a0\n"
                             "    1,024K:\u2003init (pid 1)\n" +
                                 totals),
             R"({"total_bytes":2048000000,"free_bytes":1024000,"used_bytes":3072,"lost_bytes":-5120,"zram_bytes":null,)"
             R"("groups":[{"name":"Native","pss_bytes":1048576,"processes":[{"name":"init","pid":1,"pss_bytes":1048576}]}]})",
             "", 0},
            {"no header", text("meminfo", totals), "", "Android did not report PSS by OOM adjustment\n", 1},
            {"negative free", text("meminfo", summary + " Free RAM: -1K\n"), "",
             "Unexpected negative Android memory size\n", 1},
            {"duplicate total", text("meminfo", summary + totals + " Total RAM: 1K\n"), "",
             "Duplicate Android memory total\n", 1},
            {"size without K", text("meminfo", "Total PSS by OOM adjustment:\n1024: Native\n"), "",
             "Invalid Android memory size\n", 1},
            {"same pid twice", text("meminfo", summary + "  1K: Cached\n    1K: other (pid 1)\n" + totals),
             "", "Invalid or duplicate Android process ID\n", 1},
            {"group without processes", text("meminfo", summary + "  1K: Cached\n" + totals), "",
             "Android did not report complete PSS groups\n", 1},
            {"row without colon", text("meminfo", summary + totals + "garbage\n"), "",
             "Incomplete Android memory row\n", 1},
            {"no lost RAM", text("meminfo", summary + " Total RAM: 1K\n Free RAM: 1K\n Used RAM: 1K\n"), "",
             "Missing Android lost RAM\n", 1},
        });
}

TEST(PerfprobeAndroidSnapshot, Plans) {
    // A SHA-256 digest in hexadecimal has 64 digits.
    const std::string digest(64, 'a');
    json identity{{"avd", "Pixel_9"},
                  {"emulator_revision", "35.1.20"},
                  {"image", "system-images;android-35;google_apis;arm64-v8a"},
                  {"image_revision", "9"},
                  {"configuration_sha256", digest},
                  {"guest_receipt_sha256", nullptr}};
    const std::string boot = "0123abcd-0000-4000-8000-00000000abcd";
    // Starts from a request that suits a save and lets extra add keys or replace those set here.
    // The action stays first, on which the column 16 in the unknown-action message depends.
    auto request = [&](const std::string& action, json extra = json::object()) {
        json r{{"action", action}, {"serial", "emulator-5554"}, {"observed_avd", "Pixel_9"},
               {"name", "Demo"},   {"identity", identity},      {"available", json::array()}};
        r.update(extra);
        return r.dump();
    };
    // Version 2 carries a boot ID and version 1 does not, and starting the emulator from a
    // snapshot needs version 2.
    json saved{{"version", 2}, {"name", "Demo"}, {"identity", identity}, {"boot_id", boot}};
    json v1{{"version", 1}, {"name", "Demo"}, {"identity", identity}};
    // The emulator lists the snapshot by its ID, which is the name "Demo" in lower case behind a
    // prefix.
    json listed{{"available", {"obrisk_demo"}}};
    // Adds a receipt to a request whose snapshot is listed, so a refusal can't come from a missing
    // snapshot.
    auto with = [&](json receiptValue) {
        json e = listed;
        e["receipt"] = receiptValue;
        return e;
    };
    // The reply repeats the identity with its keys in the same order, so the dump can be pasted
    // into the expected text.
    const std::string identityJson = identity.dump();
    // Saving needs an unused ID, while loading needs both a receipt and a listed snapshot. Without
    // a boot ID the new receipt is version 1, which can be loaded into a running emulator but not
    // booted from. The boot action returns emulator launch switches, where save and load return a
    // command for the named serial. A serial with an odd port or a leading zero is refused. The
    // 49-letter name is one over the limit.
    expectCases(
        "android-snapshot-plan",
        {
            {"save without boot id", request("save"),
             R"({"arguments":["-s","emulator-5554","emu","avd","snapshot","save","obrisk_demo"],"snapshot_id":"obrisk_demo",)"
             R"("next_receipt":{"version":1,"name":"Demo","identity":)" +
                 identityJson + "}}",
             "", 0},
            {"save when listed", request("save", listed), "",
             "This snapshot already exists. Use a new name to preserve it\n", 1},
            {"upper-case boot id", request("save", {{"boot_id", "0123ABCD-0000-4000-8000-00000000ABCD"}}), "",
             "The emulator returned an invalid guest boot ID\n", 1},
            {"odd port", request("save", {{"serial", "emulator-5555"}}), "",
             "Snapshot commands require the exact running emulator and AVD identity\n", 1},
            {"leading zero port", request("save", {{"serial", "emulator-05554"}}), "",
             "Snapshot commands require the exact running emulator and AVD identity\n", 1},
            {"name too long", request("save", {{"name", std::string(49, 'a')}}), "",
             "Use a snapshot name of up to 48 letters, numbers, dots, underscores, or dashes\n", 1},
            {"load a version 1 receipt", request("load", with(v1)),
             R"({"arguments":["-s","emulator-5554","emu","avd","snapshot","load","obrisk_demo"],"snapshot_id":"obrisk_demo",)"
             R"("next_receipt":{"version":1,"name":"Demo","identity":)" +
                 identityJson + "}}",
             "", 0},
            {"boot a version 1 receipt", request("boot", with(v1)), "",
             "Save a new snapshot before using it to start the emulator\n", 1},
            {"boot", request("boot", with(saved)),
             R"({"arguments":["-snapshot","obrisk_demo","-force-snapshot-load","-no-snapshot-save"],"snapshot_id":"obrisk_demo",)"
             R"("next_receipt":)" +
                 saved.dump() + "}",
             "", 0},
            {"version 3 receipt",
             request("delete", with(json{{"version", 3}, {"name", "Demo"}, {"identity", identity}})), "",
             "Snapshot receipt does not match the named snapshot and AVD\n", 1},
            {"missing snapshot", request("load", {{"receipt", saved}}), "",
             "The recorded snapshot is missing from the emulator\n", 1},
            {"no receipt", request("delete", listed), "", "This snapshot has no Obrisk receipt\n", 1},
            {"unknown action", request("copy"), "",
             "unknown variant `copy`, expected one of `save`, `load`, `delete`, `boot` at line 1 column 16\n",
             1},
        });
}

} // namespace perfprobe_android_tests
