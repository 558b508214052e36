#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/AppDataExport.h"
#include "RunToEnd.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

class AppDataExportTest : public ::testing::Test {
protected:
    AppDataExportTest() {
        fs::create_directories(container / "Documents" / "Inbox");
        std::ofstream(container / "Documents" / "notes.txt") << "notes";
        std::ofstream(container / "Documents" / "Inbox" / "mail.eml") << "mail";
        fs::create_symlink("Documents/notes.txt", container / "latest");
        ::chmod(container.c_str(), 0750);
    }

    // What the export ends with: the returned path, or the text of its failure.
    std::string exportTo(std::string destination,
                         JSONValue answer = JSONValue::object({{"status", "done"}, {"answered", true}}),
                         std::optional<std::string> from = std::nullopt, CallContext context = {}) {
        std::string source = from.value_or(container.string());
        AppDataExport::Confirm confirm = [this, answer]() -> boost::asio::awaitable<JSONValue> {
            ++asked;
            co_return answer;
        };
        AppDataExport::Source find = [this, source]() -> boost::asio::awaitable<std::string> {
            ++lookedUp;
            co_return source;
        };
        try {
            return runToEnd(AppDataExport::perform(std::move(destination), confirm, find, context));
        } catch (const ControlInvalid& invalid) {
            return "invalid: " + invalid.message();
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const Cancelled&) {
            return "cancelled";
        }
    }

    PrivateFolder folder{"export"};
    fs::path container = folder.path() / "Containers" / "Data" / "ABCD";
    int asked = 0;
    int lookedUp = 0;
};

TEST_F(AppDataExportTest, CopiesTheWholeContainerIntoANewFolder) {
    std::string given = folder.path().string() + "/out/./../copy/";
    std::string expected = (folder.path() / "copy").string();
    EXPECT_EQ(exportTo(given), expected);
    EXPECT_EQ(asked, 1);
    std::ifstream mail(folder.path() / "copy" / "Documents" / "Inbox" / "mail.eml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mail), {}), "mail");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "copy" / "latest"));
    EXPECT_EQ(fs::read_symlink(folder.path() / "copy" / "latest"), "Documents/notes.txt");
    EXPECT_EQ(fs::status(folder.path() / "copy").permissions(), fs::status(container).permissions());
}

TEST_F(AppDataExportTest, BadDestinationIsRefusedBeforeAnyoneIsAsked) {
    std::string absolute = "The export destination must be an absolute path.";
    for (std::string destination :
         {std::string("relative/copy"), "/" + std::string(1024, 'a'), std::string("/tmp/a\0b", 8)}) {
        EXPECT_EQ(exportTo(destination), "invalid: " + absolute);
    }
    EXPECT_EQ(asked, 0);
}

TEST_F(AppDataExportTest, WithoutApprovalTheContainerIsNeverLookedUp) {
    std::string refused = "notGranted: The person did not approve exporting app data.";
    for (JSONValue answer : {JSONValue::object({{"status", "timedOut"}, {"answered", false}}),
                             JSONValue::object({{"status", "done"}, {"answered", "true"}}),
                             JSONValue::object({{"status", "done"}})}) {
        EXPECT_EQ(exportTo((folder.path() / "copy").string(), answer), refused) << answer.encoded();
    }
    EXPECT_EQ(lookedUp, 0);
    EXPECT_FALSE(fs::exists(folder.path() / "copy"));
}

TEST_F(AppDataExportTest, DestinationRulesAfterApproval) {
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
    fs::create_symlink(folder.path() / "Containers", folder.path() / "linked");
    fs::create_directories(folder.path() / "existing");
    std::string outside =
        "invalid: The export destination must be outside the simulator app's data container.";
    std::string exists = "invalid: The export destination already exists. Choose a new path.";
    struct Case {
        fs::path destination;
        std::optional<std::string> source;
        std::string expected;
    } cases[] = {
        {folder.path() / "dangling", std::nullopt, exists},
        {folder.path() / "existing", std::nullopt, exists},
        {container / "Documents" / "copy", std::nullopt, outside},
        // The container named through a link still contains its own resolved path.
        {container, (folder.path() / "linked" / "Data" / "ABCD").string(), outside},
        {folder.path() / "linked" / "copy", std::nullopt,
         "invalid: The export destination parent must not contain symbolic links."},
        {folder.path() / "copy", std::string("Containers/Data/ABCD"),
         "unavailable: The simulator did not return a data container path."},
        {folder.path() / "copy", (container / "latest").string(),
         "unavailable: The simulator data container is not a regular directory."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exportTo(c.destination.string(),
                           JSONValue::object({{"status", "done"}, {"answered", true}}), c.source),
                  c.expected)
            << c.destination;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "copy"));
}

TEST_F(AppDataExportTest, CancelledAfterTheApprovalCopiesNothing) {
    std::stop_source stop;
    AppDataExport::Confirm confirm = [&stop]() -> boost::asio::awaitable<JSONValue> {
        stop.request_stop();
        co_return JSONValue::object({{"status", "done"}, {"answered", true}});
    };
    AppDataExport::Source find = [this]() -> boost::asio::awaitable<std::string> {
        ++lookedUp;
        co_return container.string();
    };
    EXPECT_THROW(runToEnd(AppDataExport::perform((folder.path() / "copy").string(), confirm, find,
                                                 CallContext(stop.get_token()))),
                 Cancelled);
    EXPECT_EQ(lookedUp, 0);
    EXPECT_FALSE(fs::exists(folder.path() / "copy"));
}

} // namespace
} // namespace obrisk
