// The tuned-emulator planner without its widgets: the numbers it takes, the options a request sends,
// the rows a plan reads as, the rules that enable the form, and preview requests against the real
// fleet service on the stand-in SDK (with the real perfprobe), with a scripted service where a plan
// must arrive late or a failure on cue.

#include "App/Panels/Tune/Emulator/EmulatorHostState.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/ModelFixture.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/OneShot.h"
#include "StandInFleet.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// Folds the three results of number() into one string, so a single table can cover them: " 2048 "
// gives "2048", blank text gives "unset", and "0" gives the error's message.
std::string numberOutcome(std::string_view text, const EmulatorHostState::NumberField& field) {
    try {
        std::optional<std::int64_t> value = EmulatorHostState::number(text, field);
        return value ? std::to_string(*value) : "unset";
    } catch (const DeviceManagementError& failure) {
        return failure.errorDescription();
    }
}

TEST(EmulatorHostNumbers, OnlyWholeNumbersInRangePass) {
    const std::string ram = "RAM must be a whole number from 1 to 8192.";
    // The limits 1 and 8192 stand beside their neighbours 0 and 8193. The twenty-digit entry is
    // larger than a 64-bit integer can hold and must end in the same range message, not wrap
    // around. A leading plus is accepted, but not alone.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", "unset"},      {" \n", "unset"},
        {" 2048 ", "2048"}, {"+2048", "2048"},
        {"1", "1"},         {"8192", "8192"},
        {"0", ram},         {"8193", ram},
        {"2048.5", ram},    {"2048MB", ram},
        {"-1", ram},        {"-2048", ram},
        {"+", ram},         {"99999999999999999999", ram},
    };
    for (const auto& [text, outcome] : cases) {
        EXPECT_EQ(numberOutcome(text, EmulatorHostState::ramField), outcome) << text;
    }
    // Cores have their own upper limit, so 9 fails here though it would pass as RAM.
    EXPECT_EQ(numberOutcome("9", EmulatorHostState::coresField),
              "CPU cores must be a whole number from 1 to 8.");
    EXPECT_EQ(numberOutcome("0", EmulatorHostState::heapField),
              "Heap must be a whole number from 1 to 8192.");
}

TEST(EmulatorHostRequest, UntouchedChoicesStayUnsetButTheDirectionalPadIsExplicit) {
    EmulatorHostState state;
    EmulatorHostOptions untouched = state.requestOptions();
    EmulatorHostOptions expected;
    // The one option that an untouched form sends; the others stay at the defaults of
    // EmulatorHostOptions.
    expected.dpad = false;
    EXPECT_EQ(untouched, expected);
    for (const EmulatorHostState::Switch& which : EmulatorHostState::switches) {
        // A switch shows a position even while its option is unset: Low-RAM mode reads as on,
        // though the request still leaves lowRAM empty.
        EXPECT_EQ(state.flag(which), which.title == "Low-RAM mode") << which.title;
    }

    // These positions depend on the order of the switches table. If it is reordered, the indexes
    // must follow, because the checks below read the audio and dpad options.
    const auto& audio = EmulatorHostState::switches[1];
    const auto& dpad = EmulatorHostState::switches[3];
    state.setFlag(audio, true);
    state.setFlag(audio, false); // explicitly off, not back to unset
    state.setFlag(dpad, true);
    // The fields keep the raw text; requestOptions() parses it, so " 2048 " becomes 2048 and "+4"
    // becomes 4.
    state.ram = " 2048 ";
    state.cores = "+4";
    state.options.gpu = EmulatorHostOptions::GPU::swiftshader;
    EmulatorHostOptions chosen = state.requestOptions();
    // An empty optional does not equal false, so this check tells "off" from "unset".
    EXPECT_EQ(chosen.audio, false);
    EXPECT_EQ(chosen.dpad, true);
    EXPECT_EQ(chosen.ramMiB, 2048);
    EXPECT_EQ(chosen.heapMiB, std::nullopt);
    EXPECT_EQ(chosen.cores, 4);
    EXPECT_EQ(chosen.gpu, EmulatorHostOptions::GPU::swiftshader);
    EXPECT_EQ(chosen.snapshots, std::nullopt);
    EXPECT_EQ(chosen.lowRAM, std::nullopt);

    // The first bad number is the one reported.
    state.ram = "lots";
    // Zero is out of range for the heap too, so both fields are bad and the message shows that RAM
    // is parsed first.
    state.heap = "0";
    EXPECT_THROW(
        {
            try {
                state.requestOptions();
            } catch (const DeviceManagementError& failure) {
                EXPECT_EQ(failure.errorDescription(), "RAM must be a whole number from 1 to 8192.");
                // Thrown again so that the surrounding EXPECT_THROW still sees the exception after
                // its text was checked.
                throw;
            }
        },
        DeviceManagementError);
}

TEST(EmulatorHostReview, APlanReadsAsSortedRowsOmittedKeysAndFlags) {
    EmulatorHostPlan plan;
    // Given out of key order, so the expected rows prove the sorting.
    plan.configChanges = {{"hw.ramSize", "2048"}, {"disk.dataPartition.size", "6G"}, {"hw.gpu.mode", "host"}};
    plan.removeKeys = {"hw.camera.front", "hw.audioInput"};
    // Also out of order, but prefixes keep the plan's order: they follow the sorted keys, each
    // with a star added. Sorting the whole line would have put "abc.*" first.
    plan.removePrefixes = {"hw.sensors.", "abc."};
    plan.launchArguments = {"-no-boot-anim", "-memory", "2048"};
    EXPECT_EQ(EmulatorHostState::configRows(plan),
              (std::vector<std::pair<std::string, std::string>>{
                  {"disk.dataPartition.size", "6G"}, {"hw.gpu.mode", "host"}, {"hw.ramSize", "2048"}}));
    EXPECT_EQ(EmulatorHostState::omittedKeys(plan), "hw.audioInput, hw.camera.front, hw.sensors.*, abc.*");
    // Arguments are joined in their given order, since "-memory" needs its value right behind it.
    EXPECT_EQ(EmulatorHostState::launchFlags(plan), "-no-boot-anim -memory 2048");

    EmulatorHostPlan bare;
    // Nothing omitted gives no value at all, whereas no launch arguments give an empty string.
    EXPECT_EQ(EmulatorHostState::omittedKeys(bare), std::nullopt);
    EXPECT_EQ(EmulatorHostState::launchFlags(bare), "");
    EmulatorHostPreview reviewed;
    reviewed.name = "Pixel_Lean";
    EXPECT_EQ(EmulatorHostState::confirmationMessage(reviewed), "Create Pixel_Lean with these settings?");
}

TEST(EmulatorHostForm, TheFormWaitsForANameAndForWhateverRuns) {
    EmulatorHostState state;
    // The argument says whether the device is busy. The form opens without a name; only the
    // preview needs one.
    EXPECT_TRUE(state.formEnabled(false));
    EXPECT_FALSE(state.canPreview(false));
    state.name = " \t\n";
    EXPECT_FALSE(state.canPreview(false));
    state.name = "  Pixel_Lean ";
    EXPECT_TRUE(state.canPreview(false));
    EXPECT_FALSE(state.canPreview(true));
    EXPECT_FALSE(state.formEnabled(true));
    state.preparing = true;
    EXPECT_FALSE(state.canPreview(false));
    state.preparing = false;
    // A plan under review locks the form and opens the review; a busy device disables both.
    state.preview = EmulatorHostPreview{};
    EXPECT_FALSE(state.formEnabled(false));
    EXPECT_TRUE(state.reviewEnabled(false));
    EXPECT_FALSE(state.reviewEnabled(true));
    state.cancelReview();
    EXPECT_TRUE(state.formEnabled(false));
    // Cancelling keeps the name exactly as typed, outer spaces included.
    EXPECT_EQ(state.name, "  Pixel_Lean ");
}

// The image picker offers what the profile can run; a new profile and a vanished image both go
// back to "Automatic".
TEST(EmulatorHostForm, ImagesFollowTheProfileAndTheSDK) {
    // The first and third images suit the slim profile and the second suits headless, so each
    // profile has something to leave out.
    const std::vector<AndroidImageChoice> installed{
        {"system-images;android-36;default;arm64-v8a", "Android 36 default arm64-v8a"},
        {"system-images;android-36;aosp_atd;arm64-v8a", "Android 36 aosp_atd arm64-v8a"},
        {"system-images;android-35;google_apis;arm64-v8a", "Android 35 google_apis arm64-v8a"}};
    EmulatorHostState state;
    state.imagesLoaded(installed);
    using Choices = std::vector<std::pair<std::optional<std::string>, std::string>>;
    // The state starts on the slim profile. "Automatic" comes first and carries no image id.
    EXPECT_EQ(state.imageChoices(), (Choices{{std::nullopt, "Automatic"},
                                             {installed[0].id, installed[0].name},
                                             {installed[2].id, installed[2].name}}));
    state.image = installed[0].id;
    state.setProfile(EmulatorProfile::slim);
    EXPECT_EQ(state.image, installed[0].id) << "the same profile keeps the choice";
    state.setProfile(EmulatorProfile::headless);
    EXPECT_EQ(state.image, std::nullopt);
    EXPECT_EQ(state.imageChoices(),
              (Choices{{std::nullopt, "Automatic"}, {installed[1].id, installed[1].name}}));

    state.image = installed[1].id;
    // Loading the same images again must not lose a choice that is still installed.
    state.imagesLoaded(installed);
    EXPECT_EQ(state.image, installed[1].id);
    state.imagesLoaded({installed[0]});
    EXPECT_EQ(state.image, std::nullopt);
}

// A plan service a test drives: records each request and answers when told.
struct ScriptedPlans {
    std::vector<EmulatorHostOptions> requests;
    // Null means the plan succeeds; otherwise this is thrown in place of an answer.
    std::exception_ptr failure;
    bool hold = false;
    // Works once: after it is settled, a test that wants to hold another request must put a new
    // one here.
    OneShot<> released;

    EmulatorHostState::Services services() {
        EmulatorHostState::Services made;
        made.images = [] { return std::vector<AndroidImageChoice>{}; };
        // The lambda is a coroutine that reads its captured pointer after the wait, so the
        // Services object holding it, and this struct, must outlive the call.
        made.preview =
            [this](std::string name, EmulatorProfile profile, EmulatorHostOptions options,
                   std::optional<std::string> image) -> boost::asio::awaitable<EmulatorHostPreview> {
            // Recorded before the wait, so a test can see that a request has arrived while its
            // plan is still held.
            requests.push_back(options);
            if (hold) {
                co_await released.value();
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return EmulatorHostPreview{name,    profile, image.value_or("img"), "pixel_6", {},
                                          options, image};
        };
        return made;
    }
};

class EmulatorHostPrepare : public ::testing::Test {
protected:
    // Starts one request; answers the flag set when it has ended.
    std::shared_ptr<bool> start(bool busy = false, std::stop_token stop = {}) {
        // The flag is shared because the coroutine may set it after start() has returned. It is
        // set only on a normal end: a detached coroutine's exception is dropped, and finish() then
        // fails.
        auto ended = std::make_shared<bool>(false);
        boost::asio::co_spawn(
            main.executor(),
            [this, busy, stop, ended]() -> boost::asio::awaitable<void> {
                // busy is fixed for the request, while busyNow is read each time the state asks,
                // so a test can make the device busy while a plan is pending.
                co_await state.prepare([this, busy] { return busy || busyNow; }, plans.services(), stop,
                                       [this] { ++changes; });
                *ended = true;
            },
            boost::asio::detached);
        return ended;
    }
    void finish(const std::shared_ptr<bool>& ended) {
        ASSERT_TRUE(modeltest::pollUntil(main, [&] { return *ended; }));
    }

    LoopMainExecutor main;
    ScriptedPlans plans;
    EmulatorHostState state;
    bool busyNow = false;
    int changes = 0;
};

TEST_F(EmulatorHostPrepare, ABadNumberOrABusyDeviceNeverReachesTheService) {
    state.expanded = true;
    state.name = "Tuned";
    state.error = "older";
    finish(start(true));
    EXPECT_TRUE(plans.requests.empty());
    EXPECT_EQ(state.error, "older") << "ignored without a message";

    // Both fields are bad; the single error is about RAM.
    state.ram = "8193";
    state.heap = "x";
    finish(start());
    EXPECT_TRUE(plans.requests.empty());
    EXPECT_EQ(state.error, "RAM must be a whole number from 1 to 8192.");
    EXPECT_FALSE(state.preparing);
    EXPECT_FALSE(state.preview);

    state.ram = "2048";
    state.heap = "";
    plans.failure = std::make_exception_ptr(
        DeviceManagementError::invalidInput("An emulator called Tuned already exists."));
    finish(start());
    EXPECT_EQ(state.error, "An emulator called Tuned already exists.");
    // With the failure gone the same form succeeds, and the earlier error must be cleared.
    plans.failure = nullptr;
    finish(start());
    EXPECT_FALSE(state.error);
    ASSERT_TRUE(state.preview);
    EXPECT_EQ(state.preview->options.ramMiB, 2048);
}

// A plan that arrives after the group closed, or once a fleet operation runs on the device, is
// dropped; a second request waits for the first; the section going away writes nothing.
TEST_F(EmulatorHostPrepare, ALatePlanIsDropped) {
    state.name = "Tuned";
    plans.hold = true;
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "closed" : "busy");
        // A one-shot already settled would let the plan through at once, and an old entry in
        // requests would satisfy the wait below too early.
        plans.released = {};
        plans.requests.clear();
        busyNow = false;
        state.setExpanded(true);
        auto ended = start();
        // The group is closed, or the device made busy, only once the service has the request;
        // earlier, the request might never be sent.
        ASSERT_TRUE(modeltest::pollUntil(main, [&] { return plans.requests.size() == 1; }));
        EXPECT_TRUE(state.preparing);
        // This one has to end while the first is still held, which it can do only by not calling
        // the service.
        finish(start()); // a second request while one runs
        EXPECT_EQ(plans.requests.size(), 1u);
        if (way == 0) {
            state.setExpanded(false);
        } else {
            busyNow = true;
        }
        // Released after the change, so the plan arrives late in both rounds.
        plans.released.settle();
        finish(ended);
        EXPECT_FALSE(state.preview);
        EXPECT_FALSE(state.preparing);
    }

    // The busy round left this set, and a request on a busy device would be ignored.
    busyNow = false;
    state.setExpanded(true);
    plans.released = {};
    std::stop_source gone;
    auto ended = start(false, gone.get_token());
    // requests still holds the last round's entry, so its size cannot show that this request
    // began; preparing can.
    ASSERT_TRUE(modeltest::pollUntil(main, [&] { return state.preparing; }));
    // Counted while the plan is held, so any later difference comes from what happens after the
    // stop.
    const int before = changes;
    gone.request_stop();
    plans.released.settle();
    finish(ended);
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(state.preview);
}

// The real fleet service on the stand-in SDK: its images, a plan from the real perfprobe for a name
// typed with spaces around it, and its own refusal of a bad name.
class EmulatorHostOnStandInSDK : public ::testing::Test {
protected:
    // The planner's own services over a fleet tool that holds this fleet service.
    EmulatorHostState::Services services() {
        tool.services().service = fleet;
        return EmulatorHostState::Services::standard(tool);
    }

    PrivateFolder scratch{"tuned-emulator"};
    fs::path root = scratch.path();
    // Members are built in declaration order: the fleet service needs root, and root needs the
    // scratch folder.
    std::shared_ptr<FleetService> fleet = tunetest::standInFleet(root);
    FleetTool tool;
    LoopMainExecutor main;
};

TEST_F(EmulatorHostOnStandInSDK, ThePlanComesFromTheFleetService) {
    EmulatorHostState state;
    state.setExpanded(true);
    modeltest::await(main, state.loadImages(services(), {}, [] {}));
    ASSERT_EQ(state.installedImages.size(), 3u);
    // Three again, but not the same three: the headless image is left out and "Automatic" is
    // added.
    EXPECT_EQ(state.imageChoices().size(), 3u) << "Automatic and the two Lean images";

    state.name = " Tuned ";
    state.profile = EmulatorProfile::headless;
    state.ram = "3072";
    modeltest::await(main, state.prepare([] { return false; }, services(), {}, [] {}));
    ASSERT_TRUE(state.preview) << state.error.value_or("");
    // The outer spaces typed into the form are gone from the plan's name.
    EXPECT_EQ(state.preview->name, "Tuned");
    EXPECT_EQ(EmulatorHostState::confirmationMessage(*state.preview), "Create Tuned with these settings?");
    // No image was chosen in the form, so this one was picked for the headless profile on the way
    // to the plan.
    EXPECT_EQ(state.preview->image, "system-images;android-36;aosp_atd;arm64-v8a");
    EXPECT_EQ(state.preview->options.ramMiB, 3072);
    EXPECT_EQ(state.preview->options.dpad, false);
    EXPECT_FALSE(state.preview->plan.launchArguments.empty());
    EXPECT_FALSE(fs::exists(root / "avd" / "Tuned.avd")) << "a preview makes nothing";

    // Clears the first plan, so that the missing preview below speaks for the second request.
    state.cancelReview();
    // Trimming takes only the outer spaces; the inner one stays and leads to the refusal, whose
    // text becomes the state's error.
    state.name = "two words";
    modeltest::await(main, state.prepare([] { return false; }, services(), {}, [] {}));
    EXPECT_FALSE(state.preview);
    EXPECT_EQ(state.error,
              "Use letters, numbers, dots, dashes and underscores for the name, with no spaces.");
    EXPECT_EQ(state.ram, "3072") << "the form keeps its values";
}

} // namespace
} // namespace obrisk
