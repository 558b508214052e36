#include "App/Model/Apps/AppIconStore.h"
#include "App/Model/Apps/FakeAppServices.h"
#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using appstest::app;

struct Icon : DecodedIcon {
    explicit Icon(std::string bytes) : bytes(std::move(bytes)) { }
    std::string bytes;
};

// The store with icons that decode unless their bytes read "broken".
struct AppIconStoreTest : ::testing::Test {
    ModelHarness harness;
    std::shared_ptr<appstest::FakeIconService> service = std::make_shared<appstest::FakeIconService>();
    AppIconStore store{service};
    ManagedPlatform first = ManagedPlatform::iOSSimulator("SIM-1");
    ManagedPlatform second = ManagedPlatform::iOSSimulator("SIM-2");

    AppIconStoreTest() {
        store.decode = [](const std::string& bytes) -> std::shared_ptr<const DecodedIcon> {
            return bytes == "broken" ? nullptr : std::make_shared<Icon>(bytes);
        };
    }
    std::vector<InstalledApp> apps(int count, std::string prefix = "app") {
        std::vector<InstalledApp> list;
        for (int i = 0; i < count; ++i) {
            std::string id = prefix + std::to_string(i);
            service->answers[id] = "png-" + id;
            list.push_back(app(id, id));
        }
        return list;
    }
    void load(const std::vector<InstalledApp>& list, const ManagedPlatform& platform) {
        store.load(list, platform, harness.main.executor());
        harness.settle();
    }
    std::string imageOf(const std::string& id) {
        auto images = store.images.get();
        auto found = images.find(id);
        return found == images.end() ? "" : static_cast<const Icon&>(*found->second).bytes;
    }
};

TEST_F(AppIconStoreTest, KeepsThreeRequestsInFlightAndResolvesEveryAppWithOrWithoutAnImage) {
    std::vector<InstalledApp> list = apps(10);
    service->answers["app4"] = std::nullopt;
    service->answers["app5"] = "broken";
    for (int i = 0; i < 10; ++i) {
        service->held["app" + std::to_string(i)] = OneShot<>();
    }
    load(list, first);
    EXPECT_EQ(service->asked, (std::vector<std::string>{"app0", "app1", "app2"}));
    // Icons show one by one, in the order they arrive; each ending starts the next request.
    service->held["app1"].settle();
    harness.settle();
    EXPECT_EQ(imageOf("app1"), "png-app1");
    EXPECT_EQ(store.resolved.get(), std::set<std::string>{"app1"});
    EXPECT_EQ(service->asked.size(), 4u);
    for (auto& [id, gate] : service->held) {
        gate.settle();
    }
    harness.settle();
    EXPECT_EQ(service->mostRunning, 3);
    EXPECT_EQ(store.resolved.get().size(), 10u);
    EXPECT_EQ(store.images.get().size(), 8u);
    EXPECT_EQ(imageOf("app4"), "");
    EXPECT_EQ(imageOf("app5"), "");

    // The same device again asks for nothing; a new app costs one request.
    service->asked.clear();
    list.push_back(app("late", "late"));
    service->answers["late"] = "png-late";
    load(list, first);
    EXPECT_EQ(service->asked, std::vector<std::string>{"late"});
    EXPECT_EQ(store.images.get().size(), 9u);
}

TEST_F(AppIconStoreTest, AnotherDeviceEmptiesTheStoreAndAStaleFillAppliesNothing) {
    std::vector<InstalledApp> list = apps(2);
    service->held["app1"] = OneShot<>();
    load(list, first);
    EXPECT_EQ(store.resolved.get(), std::set<std::string>{"app0"});
    // Another simulator: emptied at once, even with nothing to list there.
    load({}, second);
    EXPECT_TRUE(store.images.get().empty());
    EXPECT_TRUE(store.resolved.get().empty());
    service->held["app1"].settle();
    harness.settle();
    EXPECT_TRUE(store.resolved.get().empty());
}

TEST_F(AppIconStoreTest, ASecondListingReplacesTheFillAndAsksAgainForWhatHadNotFinished) {
    std::vector<InstalledApp> list = apps(3);
    service->held["app2"] = OneShot<>();
    load(list, first);
    EXPECT_EQ(store.resolved.get(), (std::set<std::string>{"app0", "app1"}));
    // Nothing pending: the running fill goes on.
    load({list[0]}, first);
    list.push_back(app("new", "new"));
    service->answers["new"] = "png-new";
    load(list, first);
    service->held["app2"].settle();
    harness.settle();
    EXPECT_EQ(service->asked, (std::vector<std::string>{"app0", "app1", "app2", "app2", "new"}));
    EXPECT_EQ(store.resolved.get().size(), 4u);
    EXPECT_EQ(imageOf("app2"), "png-app2");
}

} // namespace
} // namespace obrisk
