// Screenshot arguments, reply and saved copy, and the device description.

#include "DeviceControl/Session/ControlScreenshot.h"

#include "RunToEnd.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// An omitted argument, or a null format or maxEdge, takes its default.
TEST(ControlScreenshotRequest, ReadsArgumentsWithTheirDefaults) {
    using F = ControlImageFormat;
    struct Case {
        JSONObject args;
        ControlScreenshotRequest request;
    };
    // The default for maxEdge depends on the format: 960 for jpeg and no limit for png, so the
    // format must be known first. Whole numbers may be written as 16384.0, quality may be an
    // integer, and 0 and 1 are both within its range. The path may contain spaces.
    const std::vector<Case> cases = {
        {{}, {F::jpeg, 960, 0.5, {}}},
        {{{"format", nullptr}, {"maxEdge", nullptr}}, {F::jpeg, 960, 0.5, {}}},
        {{{"format", "png"}}, {F::png, {}, 0.5, {}}},
        {{{"format", "png"}, {"maxEdge", 16}}, {F::png, 16, 0.5, {}}},
        {{{"maxEdge", 16384.0}, {"quality", 1}}, {F::jpeg, 16384, 1.0, {}}},
        {{{"quality", 0}, {"path", "/tmp/a b.png"}}, {F::jpeg, 960, 0.0, "/tmp/a b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JSONValue(c.args).encoded());
        EXPECT_EQ(ControlScreenshotRequest::read(ControlArgs(c.args)), c.request);
    }
}

// Rows with two faults fix the order: format, then maxEdge, then quality, then path. For example,
// maxEdge 100.5 with quality 2 must report maxEdge.
TEST(ControlScreenshotRequest, RefusesBadArgumentsInReadingOrder) {
    struct Case {
        JSONObject args;
        std::string message;
    };
    // A null quality or path is refused, unlike a null format or maxEdge, which the test above
    // reads as absent. The limits of 16 and 16384 hold for png too, although it has no default
    // edge.
    const std::vector<Case> cases = {
        {{{"format", "gif"}, {"maxEdge", 1}}, "gif is not a valid format."},
        {{{"format", "PNG"}}, "PNG is not a valid format."},
        {{{"format", "png"}, {"maxEdge", 10}}, "maxEdge must be a whole number from 16 to 16384."},
        {{{"maxEdge", 16385}}, "maxEdge must be a whole number from 16 to 16384."},
        {{{"maxEdge", 100.5}, {"quality", 2}}, "maxEdge must be a whole number from 16 to 16384."},
        {{{"quality", nullptr}}, "quality must be a number from 0.0 to 1.0."},
        {{{"quality", "high"}}, "quality must be a number from 0.0 to 1.0."},
        {{{"quality", 1.01}, {"path", "x"}}, "quality must be a number from 0.0 to 1.0."},
        {{{"path", "shots/a.png"}}, "path must be an absolute path."},
        {{{"path", nullptr}}, "path must be a non-empty string."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JSONValue(c.args).encoded());
        try {
            // The result is dropped because the call is expected to throw; the next line reports a
            // read that succeeds.
            ControlScreenshotRequest::read(ControlArgs(c.args));
            ADD_FAILURE() << "no failure";
        } catch (const ControlInvalid& invalid) {
            EXPECT_EQ(invalid.kind(), ControlInvalid::Kind::invalidParams);
            EXPECT_EQ(invalid.message(), c.message);
        }
    }
}

TEST(ControlScreenshot, ReplyNamesThePicturesOwnFormat) {
    ControlImage png{"12345", ControlImageFormat::png, 30, 40};
    // The count is the size of the picture's data, five bytes here, and not something worked out
    // from width and height. With no path and no warning given, the reply leaves both keys out
    // instead of setting them to null.
    EXPECT_EQ(JSONValue(screenshotReplyJSON(png, std::nullopt, std::nullopt)),
              JSONValue(JSONObject{{"format", "png"}, {"width", 30}, {"height", 40}, {"bytes", 5}}));
    ControlImage jpeg{"", ControlImageFormat::jpeg, 1, 2};
    EXPECT_EQ(JSONValue(screenshotReplyJSON(jpeg, fs::path("/x/y.jpg"), "Alert")),
              JSONValue(JSONObject{{"format", "jpeg"},
                                   {"width", 1},
                                   {"height", 2},
                                   {"bytes", 0},
                                   {"path", "/x/y.jpg"},
                                   {"warning", "Alert"}}));
}

// Returns the reason of the failure. A save that works gives "saved", which cannot start with the
// expected prefix, so an unexpected success fails the caller's check.
std::string saveFailure(const fs::path& file) {
    try {
        saveScreenshotCopy(file, "bytes");
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        return error.reason();
    }
    return "saved";
}

// The order matters: the file count in the middle holds for the three saves and one link made
// before it, so new files belong after that check.
TEST(ControlScreenshot, SavedCopyReplacesTheFileOrALinkNeverItsTarget) {
    PrivateFolder work("shots");
    auto file = work.path() / "screen.png";
    saveScreenshotCopy(file, "first");
    saveScreenshotCopy(file, "second");
    EXPECT_EQ(readWholeFile(file), "second");
    struct stat info { };
    // Fatal because info holds nothing useful unless stat succeeds.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must let the owner read
    // and write and give nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A link planted at the path is replaced by the picture; what it pointed at stays as it was.
    auto precious = work.path() / "precious";
    saveScreenshotCopy(precious, "keep");
    auto link = work.path() / "link.png";
    fs::create_symlink(precious, link);
    saveScreenshotCopy(link, "picture");
    // Writing through the link would leave it a link and change precious, so the three checks
    // together show that the name itself was replaced.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readWholeFile(link), "picture");
    EXPECT_EQ(readWholeFile(precious), "keep");
    // Nothing half-written is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 3);

    const std::string prefix = "Could not save the full resolution screenshot: ";
    std::string missing = saveFailure(work.path() / "no" / "a.png");
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the prefix. The missing parent folder is not created; the system's own error text must
    // follow.
    EXPECT_EQ(missing.rfind(prefix, 0), 0u) << missing;
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
    fs::create_directory(work.path() / "folder");
    // A folder at the path is an error, and it must still be there afterwards instead of giving
    // way to the picture.
    std::string folder = saveFailure(work.path() / "folder");
    EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
    EXPECT_TRUE(fs::is_directory(work.path() / "folder"));
}

TEST(ControlScreenshot, DeviceInfoDescribesTheRecord) {
    ControlDevice simulator{.id = "sim",
                            .kind = ControlDeviceKind::simulator,
                            .name = "Sim",
                            .detail = "iOS 18",
                            .state = ControlDeviceState::ready,
                            .formFactor = ControlDeviceFormFactor::tablet};
    // Details the record lacks stay in the reply as null, so a reader finds the same keys for each
    // device. The link is local although the record sets none, because the kind decides it for a
    // simulator.
    EXPECT_EQ(JSONValue(deviceInfoJSON(simulator)), JSONValue(JSONObject{{"deviceId", "sim"},
                                                                         {"name", "Sim"},
                                                                         {"kind", "simulator"},
                                                                         {"status", "ready"},
                                                                         {"state", "ready"},
                                                                         {"link", "local"},
                                                                         {"model", nullptr},
                                                                         {"os", nullptr},
                                                                         {"screen", nullptr},
                                                                         {"engine", "simulator"},
                                                                         {"detail", "iOS 18"},
                                                                         {"formFactor", "tablet"}}));
    ControlDevice phone{.id = "p", .kind = ControlDeviceKind::androidPhone};
    // A physical phone has no link implied by its kind: it is null until the record gives one, and
    // then that value is passed on. The emulator below is local without being told.
    EXPECT_EQ(deviceInfoJSON(phone).at("link"), JSONValue());
    phone.link = "wifi";
    EXPECT_EQ(deviceInfoJSON(phone).at("link"), JSONValue("wifi"));
    ControlDevice emulator{
        .id = "e", .kind = ControlDeviceKind::emulator, .state = ControlDeviceState::blocked};
    EXPECT_EQ(deviceInfoJSON(emulator).at("link"), JSONValue("local"));
    EXPECT_EQ(deviceInfoJSON(emulator).at("status"), JSONValue("blocked"));
}

} // namespace
} // namespace obrisk
