// Service profiles as files: the catalogue, export and import through this build's perfprobe, and the
// document the export is saved as.

#include "App/Panels/Tune/Services/SimulatorProfileDocument.h"
#include "SvcgateSectionRig.h"

namespace obrisk::modeltest {
namespace {

class SimulatorProfileTest : public ::testing::Test {
protected:
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return harness.run(std::move(work));
    }
    // The failure's text, or "" when the import succeeds.
    std::string importFailure(const std::filesystem::path& file) {
        try {
            run(rig.services->importProfile(file));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "";
    }
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        std::filesystem::path path = rig.folder.path() / name;
        SimulatorProfileDocument{bytes}.write(path);
        return path;
    }

    ModelHarness harness;
    SvcgateSectionRig rig{harness};
};

TEST_F(SimulatorProfileTest, TheCatalogueListsEveryCategoryInTheHelpersOrder) {
    std::vector<ServiceCategory> catalogue = run(rig.services->catalog());
    ASSERT_EQ(catalogue.size(), 17u);
    EXPECT_EQ(catalogue[0].id, "widgets");
    EXPECT_EQ(catalogue[0].name, "Widgets & Wallpaper");
    EXPECT_EQ(catalogue[0].impact,
              "Home and Lock Screen widgets, wallpaper posters, and Live Activities stop updating.");
    EXPECT_EQ(catalogue[0].labels.front(), "com.apple.PosterBoard");
    EXPECT_EQ(catalogue[16].id, "app-background-services");
}

// What is exported is saved byte for byte, and importing the file gives the selection back.
TEST_F(SimulatorProfileTest, AnExportedProfileImportsAsTheSameSelection) {
    ServiceSelection chosen{{"widgets", "siri"},
                            ServiceOverrides{std::nullopt, std::set<std::string>{"com.apple.assistantd"}}};
    std::string bytes = run(rig.services->exportProfile(chosen));
    EXPECT_NE(bytes.find("\"version\": 2"), std::string::npos) << bytes;
    std::filesystem::path saved = file("simulator-profile.json", bytes);
    EXPECT_EQ(SimulatorProfileDocument::read(saved).data, bytes);

    EXPECT_EQ(run(rig.services->importProfile(saved)), chosen);

    // The helper's own refusal reaches the person as it is.
    ServiceSelection unknown{{"nope"}, std::nullopt};
    try {
        run(rig.services->exportProfile(unknown));
        ADD_FAILURE() << "an unknown category was exported";
    } catch (const std::exception& failure) {
        EXPECT_NE(std::string(failure.what()).find("Unknown service category: nope"), std::string::npos)
            << failure.what();
    }
}

// At most 128 KiB of UTF-8 without a zero byte reaches the helper; the file's own failures are the
// file system's.
TEST_F(SimulatorProfileTest, AnImportTakesOnlyASmallTextFile) {
    const std::string valid = run(rig.services->exportProfile(ServiceSelection{{"siri"}, std::nullopt}));
    const std::string refused = "Choose a valid UTF-8 profile smaller than 128 KB.";
    std::string atLimit = valid + std::string(131072 - valid.size(), ' ');
    ASSERT_EQ(atLimit.size(), 131072u);
    EXPECT_EQ(run(rig.services->importProfile(file("limit.json", atLimit))),
              (ServiceSelection{{"siri"}, std::nullopt}));

    std::string zero = valid;
    zero.insert(zero.size() - 1, 1, '\0');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"one byte over", atLimit + " "},
        {"zero byte", zero},
        {"lone continuation byte", valid.substr(0, 10) + "\x80" + valid.substr(10)},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(importFailure(file(name, bytes)), refused) << name;
    }

    // An empty file is text: the helper refuses it.
    std::string empty = importFailure(file("empty.json", ""));
    EXPECT_NE(empty, "");
    EXPECT_NE(empty, refused);
    // Another catalogue revision.
    std::string foreign = valid;
    foreign.replace(foreign.find("\"catalog_revision\": \"") + 21, 4, "0000");
    const std::string incompatible = importFailure(file("foreign.json", foreign));
    EXPECT_NE(incompatible.find("incompatible"), std::string::npos);
    EXPECT_EQ(incompatible.rfind("perfprobe exited 1: ", 0), 0U)
        << "named after the helper: " << incompatible;

    EXPECT_NE(importFailure(rig.folder.path() / "missing.json").find("No such file"), std::string::npos);
    EXPECT_NE(importFailure(rig.folder.path()).find("Is a directory"), std::string::npos);
}

TEST_F(SimulatorProfileTest, TheDocumentReplacesAFileWholeAndReadsOnlyRegularFiles) {
    std::filesystem::path path = file("profile.json", "an older, longer profile");
    SimulatorProfileDocument{"{}"}.write(path);
    EXPECT_EQ(SimulatorProfileDocument::read(path).data, "{}");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);

    try {
        SimulatorProfileDocument::read(rig.folder.path());
        ADD_FAILURE() << "a folder was read";
    } catch (const std::exception& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "The file \u201c" + rig.folder.path().filename().string() +
                      "\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.");
    }
    EXPECT_THROW(SimulatorProfileDocument::read(rig.folder.path() / "missing.json"), std::system_error);
    // A folder cannot be replaced by a profile.
    EXPECT_THROW(SimulatorProfileDocument{"{}"}.write(rig.folder.path() / "tmp"), std::system_error);
}

} // namespace
} // namespace obrisk::modeltest
