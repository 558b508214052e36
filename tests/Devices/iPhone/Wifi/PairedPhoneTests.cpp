/*
 * Checks how a paired phone is kept between runs and how a failed pairing is explained. A
 * PairedPhone becomes JSON with its bytes in base64, and the store keeps that text in a secret
 * store under the phone's UDID. Listing reads each secret back, skips what does not decode and
 * sorts the rest by name. The store tests run on a secret store in memory, whose switches refuse
 * writes, removals or reads. The last tests turn the bridge's output into a WifiFailure with a
 * message for the person.
 */
#include "Devices/iPhone/Wifi/PairedPhoneStore.h"
#include "Devices/iPhone/Wifi/WifiFailure.h"

#include "Runtime/JSONCoding.h"
#include "SecretStore/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace obrisk {
namespace pairedPhoneTests {

// The values are picked to be hard to keep: the record ends in 0xff, which is not valid UTF-8, and
// the time has more decimals than a double can hold exactly.
PairedPhone phone(std::string udid, std::string name) {
    return PairedPhone{
        .udid = std::move(udid),
        .name = std::move(name),
        .identifier = "4F1C2D3E-0A1B-4C5D",
        .hostName = "Anas-iPhone.local",
        .record = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xff},
        .irk = std::vector<std::uint8_t>(16, 0xa5),
        .pairedAt = 787654321.123456789,
    };
}

std::string asText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// "AQID" is base64 for the bytes 1, 2, 3, and the irk text stands for the bytes 0 to 15. The
// unknown key "note" must not make the reading fail.
TEST(PairedPhone, ReadsTheStoredJSONFormAndIgnoresOtherKeys) {
    const PairedPhone read = PairedPhone::fromJSON(JSONValue::parse(
        R"({"name":"Ana’s iPhone","udid":"00008110-000A","identifier":"4F1C","hostName":"Anas-iPhone.local",)"
        R"("record":"AQID","irk":"AAECAwQFBgcICQoLDA0ODw==","pairedAt":787654321.25,"note":"kept aside"})"));
    EXPECT_EQ(read.udid, "00008110-000A");
    EXPECT_EQ(read.name, "Ana’s iPhone");
    EXPECT_EQ(read.record, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(read.irk.size(), 16U);
    EXPECT_EQ(read.irk[15], 15);
    EXPECT_EQ(read.pairedAt, 787654321.25);
    // A whole number of seconds is a number all the same.
    auto whole = phone("u", "n").toJSON();
    // Replaces the floating value with an integer, which JSON text without a decimal point may
    // well give.
    whole.asObject()->insert_or_assign("pairedAt", 700000000);
    EXPECT_EQ(PairedPhone::fromJSON(whole).pairedAt, 700000000.0);
}

TEST(PairedPhone, WritesSevenKeysWithBase64SecretsAndAnExactTime) {
    const PairedPhone saved = phone("00008110-000A", "Ana’s iPhone");
    // Goes through the encoded text and back, so the checks cover what is really stored and not
    // just the object in memory.
    const JSONValue json = JSONValue::parse(saved.toJSON().encoded());
    ASSERT_EQ(json.asObject()->size(), 7U);
    // Nine bytes make twelve characters without padding, while the sixteen bytes of the irk below
    // need "==" at the end.
    EXPECT_EQ(*json["record"]->asString(), "YnBsaXN0MDD/");
    EXPECT_EQ(*json["irk"]->asString(), "paWlpaWlpaWlpaWlpaWlpQ==");
    EXPECT_EQ(json["pairedAt"]->kind(), JSONValue::Kind::floating);
    // Compares the time exactly too, so the text must carry enough digits to give back the same
    // double.
    EXPECT_EQ(PairedPhone::fromJSON(json), saved);

    using namespace std::chrono;
    // Times count in seconds from the start of 2001 in UTC and keep their fraction. Earlier ones
    // are negative: 2000 was a leap year, hence 366 days.
    EXPECT_EQ(PairedPhone::secondsSince2001(sys_days{January / 1 / 2001} + 500ms), 0.5);
    EXPECT_EQ(PairedPhone::secondsSince2001(sys_days{January / 1 / 2000}), -366.0 * 86400);
}

TEST(PairedPhone, RefusesARecordThatLacksAKeyOrHasAWrongOne) {
    // A null value stands for taking the key away, the others replace it. The last text would be
    // proper base64 but for the space in its middle.
    const std::pair<std::string, JSONValue> broken[] = {
        {"pairedAt", JSONValue{}}, {"pairedAt", "787654321"}, {"udid", 7},
        {"record", "not base64!"}, {"irk", "AAEC AwQF"},
    };
    for (const auto& [key, value] : broken) {
        // Each case starts from a complete record, so the one change is the sole reason for the
        // refusal.
        JSONValue json = phone("u", "n").toJSON();
        if (value.isNull()) {
            json.asObject()->erase(key);
        } else {
            json.asObject()->insert_or_assign(key, value);
        }
        EXPECT_THROW(PairedPhone::fromJSON(json), JSONDecodeError) << json.encoded();
    }
}

TEST(PairedPhone, TextFormNamesThePhoneAndNoSecret) {
    const PairedPhone saved = phone("00008110-000A", "Ana’s iPhone");
    EXPECT_EQ(saved.description(), "PairedPhone(Ana’s iPhone)");
    std::ostringstream printed;
    printed << saved;
    EXPECT_EQ(printed.str(), "PairedPhone(Ana’s iPhone)");
    // This is the form googletest prints when a comparison fails, so a failing test does not put
    // the secrets in its log either.
    EXPECT_EQ(::testing::PrintToString(saved), "PairedPhone(Ana’s iPhone)");
}

// googletest makes a new fixture for each test, so each begins with an empty store. The tests keep
// hold of `secrets` to look behind the store and to set its refusals.
class PairedPhoneStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Initialised from `secrets`, so it must stay declared after it.
    PairedPhoneStore store{secrets};
};

TEST_F(PairedPhoneStoreTest, SavedRecordsListBackExactlyUnderTheirUDID) {
    const PairedPhone first = phone("00008110-000A", "Ana’s iPhone");
    ASSERT_TRUE(store.save(first));
    PairedPhone again = first;
    // Doubles of this size lie about 0.0000001 apart, so a microsecond more is a different value
    // and must survive the saving.
    again.pairedAt += 0.000001;
    again.record = {9};
    ASSERT_TRUE(store.save(again));
    // The second save has the same UDID and must replace the first entry, not add one.
    ASSERT_EQ(secrets->entries().size(), 1U);
    EXPECT_EQ(secrets->entries()[0].first, "00008110-000A");
    EXPECT_EQ(PairedPhone::fromJSON(JSONValue::parse(asText(secrets->entries()[0].second))), again);
    EXPECT_EQ(store.all(), std::vector<PairedPhone>{again});
}

// The two phones called "Same" come out as B before A, the order they were saved in, so equal
// names are not sorted by UDID. Left decomposed, the name of D would begin with a plain "A" and
// land before "Bob". Composed, its first letter lies beyond "z" and puts it last.
TEST_F(PairedPhoneStoreTest, ListsByComposedNameKeepingStoreOrderForEqualNames) {
    // Accounts as the secret store lists them; "Ä" written decomposed sorts as the composed letter,
    // after every ASCII letter; upper case sorts before lower case.
    const std::pair<std::string, std::string> saved[] = {
        {"Z", "zeta"}, {"B", "Same"}, {"A", "Same"}, {"D", "A\u0308nne"}, {"C", "Bob"}, {"E", "Abe"},
    };
    for (const auto& [udid, name] : saved) {
        ASSERT_TRUE(store.save(phone(udid, name)));
    }
    std::vector<std::string> order;
    for (const PairedPhone& listed : store.all()) {
        order.push_back(listed.udid);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"E", "C", "B", "A", "Z", "D"}));
}

TEST_F(PairedPhoneStoreTest, SecretsThatAreNotRecordsAreSkippedAndLeftInPlace) {
    ASSERT_TRUE(store.save(phone("good", "Ana")));
    // Written past the store, as an entry that some other code might have left there.
    secrets->put("text", "not json");
    JSONValue noTime = phone("old", "Old").toJSON();
    noTime.asObject()->erase("pairedAt");
    secrets->put("old", noTime.encoded());
    ASSERT_TRUE(store.save(phone("locked", "Locked")));
    // The record itself is good but its secret cannot be read, and that must not keep the others
    // from being listed.
    secrets->unreadable.insert("locked");
    const auto listed = store.all();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].udid, "good");
    // Listing deletes nothing, so an entry that cannot be used now is still there later.
    EXPECT_EQ(secrets->entries().size(), 4U);
}

TEST_F(PairedPhoneStoreTest, RefusalsChangeNothing) {
    const PairedPhone kept = phone("00008110-000A", "Ana");
    ASSERT_TRUE(store.save(kept));
    secrets->refuseWrites = true;
    PairedPhone newer = kept;
    newer.name = "Newer";
    EXPECT_FALSE(store.save(newer));
    secrets->refuseRemovals = true;
    EXPECT_FALSE(store.remove(kept.udid));
    // Still the old name: the refused save left the earlier record whole, and the refused removal
    // left it in place.
    EXPECT_EQ(store.all(), std::vector<PairedPhone>{kept});

    // Writes are still refused from here on, so removing must work without writing.
    secrets->refuseRemovals = false;
    EXPECT_TRUE(store.remove(kept.udid));
    EXPECT_TRUE(store.remove(kept.udid)); // nothing left to remove is success too
    EXPECT_TRUE(store.all().empty());
}

// Upper and lower case make no difference. Where an output holds two hints, one alone decides:
// "Enable Developer Mode, then trust this computer" counts as developer mode, and the cable line
// as a missing cable although it also speaks of Trust.
TEST(WifiFailure, BridgeOutputMapsToTheFirstHintItNames) {
    using C = WifiFailure::Case;
    const std::pair<std::string, C> table[] = {
        {"Pairing REJECTED by device", C::trustDeclined},
        {"error: user denied consent", C::trustDeclined},
        {"Enable Developer Mode, then trust this computer", C::developerMode},
        {"Connect the cable first, then tap Trust", C::noCable},
        {"Tap Trust on the phone", C::trustDeclined},
        {"DEVELOPER MODE is off", C::developerMode},
        {"connection reset", C::other},
    };
    for (const auto& [output, expected] : table) {
        EXPECT_EQ(WifiFailure::fromBridge(output).which(), expected) << output;
    }
    EXPECT_EQ(WifiFailure::fromBridge("REJECTED").message(),
              "The iPhone did not accept this computer. Unlock it, tap Trust, and try again.");
}

// The output is trimmed at both ends, so one of nothing but white space leaves an empty text. Only
// what remains is cut.
TEST(WifiFailure, UnknownOutputIsShownTrimmedAndCutToTwoHundredCharacters) {
    EXPECT_EQ(WifiFailure::fromBridge("  \n\t\n "), WifiFailure::other(""));
    EXPECT_EQ(WifiFailure::fromBridge("\n  Timed out waiting for the device.\r\n").message(),
              "Timed out waiting for the device.");
    const std::string longText(500, 'x');
    EXPECT_EQ(WifiFailure::fromBridge(longText).message(), std::string(200, 'x'));
    // Characters as a person counts them: an accented letter written as two code points is one.
    std::string accented;
    for (int i = 0; i < 250; ++i) {
        accented += "e\u0301";
    }
    const std::string kept = WifiFailure::fromBridge(accented).message();
    // Each letter takes three bytes, one for "e" and two for the accent, so 600 bytes remain of
    // 750. A cut at 200 code points would leave only 300 bytes, and a cut at 200 bytes would split
    // a letter.
    EXPECT_EQ(kept.size(), 200 * std::string("e\u0301").size());
}

// The text counts only between two failures of the case `other`. For the remaining cases the case
// itself decides, as their message follows from it.
TEST(WifiFailure, EqualByCaseAndForOtherByText) {
    using C = WifiFailure::Case;
    EXPECT_EQ(WifiFailure(C::storage), WifiFailure(C::storage));
    EXPECT_NE(WifiFailure(C::storage), WifiFailure(C::noCable));
    EXPECT_EQ(WifiFailure::other("a"), WifiFailure::other("a"));
    EXPECT_NE(WifiFailure::other("a"), WifiFailure::other("b"));
    const WifiFailure storage(C::storage);
    // Both show the same message, yet they differ, because the case is part of the comparison.
    EXPECT_NE(WifiFailure::other(storage.message()), storage);
    EXPECT_EQ(storage.message(), "The desktop keyring would not keep the pairing. Unlock your login keyring "
                                 "(GNOME Keyring or KWallet) "
                                 "and try again.");
    EXPECT_STREQ(WifiFailure(C::bridgeMissing).what(), "The iPhone bridge is missing from this build.");
}

} // namespace pairedPhoneTests
} // namespace obrisk
