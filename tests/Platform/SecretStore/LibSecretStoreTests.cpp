// The desktop secret store against a real Secret Service (GNOME Keyring on a private session bus),
// and without one.

#include "KeyringSession.h"
#include "Platform/SecretStore/LibSecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// GLib's type system and its session bus connection live as long as the process and are never
// freed; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n";
}

namespace obrisk {
namespace {

using Bytes = SecretStore::Bytes;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class LibSecretStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = new testing::KeyringSession(); }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(keyring_->running()) << "GNOME Keyring did not start"; }

    static testing::KeyringSession* keyring_;
};

testing::KeyringSession* LibSecretStoreTest::keyring_ = nullptr;

TEST_F(LibSecretStoreTest, WritesAddThenReplaceInPlaceAndReadBackEveryByte) {
    LibSecretStore store("obrisk-test-replace");
    EXPECT_EQ(store.read("00008110-A"), std::nullopt);
    EXPECT_TRUE(store.accounts().empty());

    // Binary values keep their zero bytes and high bytes.
    const Bytes first = {0x00, 0xff, 0x7b, 0x00, 0x22, 0x80};
    ASSERT_TRUE(store.write(first, "00008110-A"));
    EXPECT_EQ(store.read("00008110-A"), first);

    const Bytes second = bytesOf(R"({"udid":"00008110-A","pairedAt":12.5})");
    ASSERT_TRUE(store.write(second, "00008110-A"));
    EXPECT_EQ(store.read("00008110-A"), second);
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"00008110-A"}) << "a rewrite adds no second item";
}

TEST_F(LibSecretStoreTest, AccountsAreKeptApartByServiceAndRemovalOfNothingSucceeds) {
    LibSecretStore pairing("obrisk-test-pairing");
    LibSecretStore other("obrisk-test-other");
    ASSERT_TRUE(pairing.write(bytesOf("one"), "phone-1"));
    ASSERT_TRUE(pairing.write(bytesOf("two"), "phone-2"));
    ASSERT_TRUE(other.write(bytesOf("elsewhere"), "phone-1"));

    auto accounts = pairing.accounts();
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(accounts, (std::vector<std::string>{"phone-1", "phone-2"}));
    EXPECT_EQ(other.accounts(), std::vector<std::string>{"phone-1"});

    EXPECT_TRUE(pairing.remove("phone-1"));
    EXPECT_EQ(pairing.read("phone-1"), std::nullopt);
    EXPECT_EQ(other.read("phone-1"), bytesOf("elsewhere")) << "a removal touches its own service only";
    EXPECT_TRUE(pairing.remove("phone-1")) << "removing what is gone succeeds";
    EXPECT_TRUE(pairing.remove("never-written"));
    EXPECT_EQ(pairing.accounts(), std::vector<std::string>{"phone-2"});
}

// Without a Secret Service nothing is kept anywhere else: the store refuses and reads nothing. Run
// in a child of its own, since a process keeps the first session bus it reached.
TEST(LibSecretStoreWithoutService, RefusesEverything) {
    if (std::getenv("OBRISK_SECRET_STORE_CHILD") == nullptr) {
        const std::vector<std::string> environment = {
            "OBRISK_SECRET_STORE_CHILD=1",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/obrisk-bus",
            "PATH=/usr/bin:/bin",
            "ASAN_OPTIONS=detect_leaks=0",
        };
        const auto result = testing::runChild(
            "/proc/self/exe", {"--gtest_filter=LibSecretStoreWithoutService.RefusesEverything"}, {},
            &environment);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }
    LibSecretStore store("obrisk-test-absent");
    EXPECT_FALSE(store.write(bytesOf("secret"), "phone"));
    EXPECT_EQ(store.read("phone"), std::nullopt);
    EXPECT_FALSE(store.remove("phone"));
    EXPECT_TRUE(store.accounts().empty());
}

} // namespace
} // namespace obrisk
