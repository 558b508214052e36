#include "App/Panels/DeviceState/PictureQuality.h"

#include "App/Model/FakeBackend.h"
#include "App/Model/Sessions/SessionsModel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using modeltest::FakeAndroidBackend;
using modeltest::FakeBackend;

struct QualityTaker : FakeAndroidBackend {
    std::vector<std::string> asked;
    void setQuality(std::string_view mode) override { asked.emplace_back(mode); }
};

TEST(PictureQualityTests, ShowsTheLinkOnlyOfALiveShownDeviceWithABitrate) {
    const LinkState wifi{"Wi-Fi", 8'000'000, "Auto"};
    const std::map<std::string, LinkState> links{{"android:R5", wifi},
                                                 {"android:N", LinkState{"USB", std::nullopt, "Auto"}}};
    struct Case {
        std::optional<std::string> selected;
        std::set<std::string> live;
        bool shown;
    };
    const Case cases[] = {
        {std::nullopt, {"android:R5"}, false},     {"android:R5", {}, false}, // no live session
        {"sim:A", {"sim:A", "android:R5"}, false}, // a simulator has no link entry
        {"android:N", {"android:N"}, false}, // no bitrate reported yet
        {"android:R5", {"android:R5"}, true},
    };
    for (const Case& each : cases) {
        std::optional<LinkState> shown = PictureQuality::shownLink(each.selected, each.live, links);
        EXPECT_EQ(shown.has_value(), each.shown) << each.selected.value_or("none");
        if (each.shown) {
            EXPECT_EQ(*shown, wifi);
        }
    }
}

TEST(PictureQualityTests, LabelsTheConnectionAndTheBitrate) {
    struct Case {
        std::optional<std::string> link;
        std::int64_t bitrate;
        std::optional<std::string> symbol;
        std::string label;
    };
    const Case cases[] = {
        {std::nullopt, 8'000'000, std::nullopt, "Quality Auto, 8 Mbps"},
        {"USB", 1'500'000, "cable.connector.horizontal", "Quality Auto, 1.5 Mbps"},
        {"Wi-Fi", 12'345'678, "wifi", "Quality Auto, 12.3 Mbps"},
        {"wifi", 20'000'000, "cable.connector.horizontal", "Quality Auto, 20 Mbps"},
    };
    for (const Case& each : cases) {
        LinkState state{each.link, each.bitrate, "Auto"};
        EXPECT_EQ(PictureQuality::connectionSymbol(state), each.symbol);
        EXPECT_EQ(PictureQuality::accessibilityLabel(state), each.label);
    }
    EXPECT_EQ(LinkState{}.bitrateLabel(), std::nullopt);
}

TEST(PictureQualityTests, HandsTheModeOnlyToTheShownDevicesAgentBackend) {
    auto agent = std::make_shared<QualityTaker>();
    auto simulator = std::make_shared<FakeBackend>();
    std::map<std::string, SessionsModel::LiveSession> sessions;
    sessions["android:R5"].backend = agent;
    sessions["sim:A"].backend = simulator;

    EXPECT_EQ(PictureQuality::backend(std::nullopt, sessions), nullptr);
    EXPECT_EQ(PictureQuality::backend("android:gone", sessions), nullptr);
    EXPECT_EQ(PictureQuality::backend("sim:A", sessions), nullptr);
    AndroidLinkReporting* taker = PictureQuality::backend("android:R5", sessions);
    ASSERT_EQ(taker, agent.get());
    taker->setQuality("High");
    taker->setQuality("High");
    EXPECT_EQ(agent->asked, (std::vector<std::string>{"High", "High"})) << "the mode in force is asked again";
}

} // namespace
} // namespace obrisk
