/*
 * Runs the pairing form together with the real PhoneLinks and AdbCommands, replacing just the
 * function that would run adb. A test types the two texts into the form's observables, starts a
 * pairing and then runs the scene's io_context by hand, so the outcome appears only once that
 * context has run. The scripted answer and bridgeFails pick between success, a refusal in the
 * output and a thrown error. The recorded command lines and the paired counter show how far an
 * attempt got.
 */
#include "App/Panels/DeviceState/WifiPairing.h"

#include "DeviceManagement/PhoneLinks.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace obrisk {
namespace {

// The real phone links over a bridge that answers from a script: it records each command line.
struct PairingScene {
    // Declared first because form takes its executor while being built, and members are destroyed
    // in reverse order, so the context outlives the form.
    boost::asio::io_context main;
    AdbRoutes routes;
    std::vector<std::vector<std::string>> ran;
    std::string answer = "Successfully paired to 192.168.1.7:37099 [guid=adb-R5-x]\n";
    bool bridgeFails = false;
    // The lambda is a coroutine that captures this, so the scene must stay alive and in place
    // until a started pairing has finished. It reads answer and bridgeFails when it runs, which
    // lets one scene script several attempts in a row.
    PhoneLinks links{AdbCommands::over([this](std::vector<std::string> arguments,
                                              Clock::Duration) -> boost::asio::awaitable<std::string> {
                         ran.push_back(arguments);
                         if (bridgeFails) {
                             throw std::runtime_error("adb exited 1: protocol fault");
                         }
                         co_return answer;
                     }),
                     routes};
    int paired = 0;
    std::shared_ptr<WifiPairing> form = std::make_shared<WifiPairing>(
        main.get_executor(),
        [this](std::string address, std::string code) {
            return links.pair(std::move(address), std::move(code));
        },
        [this] { ++paired; });

    // Plays one whole attempt. The working flag is checked before the context runs, which shows
    // that pair() raises it at once and not from inside the coroutine.
    void pair(std::string address, std::string code) {
        form->address.set(std::move(address));
        form->code.set(std::move(code));
        ASSERT_TRUE(form->canPair());
        form->pair();
        EXPECT_TRUE(form->working.get());
        EXPECT_FALSE(form->canPair()) << "a second press while pairing is impossible";
        // An io_context that has run out of work stays stopped, and run() would then return at
        // once. Without restart() a second pair() in the same scene would never finish.
        main.restart();
        main.run();
        EXPECT_FALSE(form->working.get());
    }
};

TEST(WifiPairingTests, PairIsOfferedOnlyWhileBothRawTextsHoldSomething) {
    PairingScene scene;
    struct Case {
        const char* address;
        const char* code;
        bool offered;
    };
    // A lone space or tab counts as text here, so the button is offered; whether the trimmed input
    // is usable is decided after the press.
    for (const Case& each :
         {Case{"", "", false}, Case{"192.168.1.7:37099", "", false}, Case{"", "123456", false},
          Case{" ", "\t", true}, Case{"192.168.1.7:37099", "123456", true}}) {
        scene.form->address.set(each.address);
        scene.form->code.set(each.code);
        EXPECT_EQ(scene.form->canPair(), each.offered) << '"' << each.address << "\" \"" << each.code << '"';
    }
    EXPECT_EQ(WifiPairing::heading(true), "Android phones");
    EXPECT_EQ(WifiPairing::heading(false), "Pair over Wi-Fi");
}

TEST(WifiPairingTests, PairsWithTheTrimmedTextsAndReportsTheBridgesAnswer) {
    PairingScene scene;
    scene.pair(" \t192.168.1.7:37099 ", "123456\t");
    ASSERT_EQ(scene.ran.size(), 1u);
    EXPECT_EQ(scene.ran[0], (std::vector<std::string>{"pair", "192.168.1.7:37099", "123456"}));
    EXPECT_FALSE(scene.form->failed.get());
    // The newline that ends adb's answer is gone and a single space joins the answer to the hint.
    EXPECT_EQ(scene.form->message.get(), "Successfully paired to 192.168.1.7:37099 [guid=adb-R5-x] Turn "
                                         "Wireless debugging on if it is off; the "
                                         "phone appears here once adb finds it.");
    EXPECT_EQ(scene.paired, 1);
    EXPECT_EQ(scene.form->address.get(), " \t192.168.1.7:37099 ") << "the fields keep what was typed";
}

TEST(WifiPairingTests, MalformedInputFailsWithoutRunningTheBridge) {
    // Each case has one flaw: a blank address, a newline (spaces and tabs are trimmed, this is
    // not), a letter in the code, and a host name instead of a numeric address.
    for (auto [address, code] :
         {std::pair{"   ", "123456"}, std::pair{"192.168.1.7:37099\n", "123456"},
          std::pair{"192.168.1.7:37099", "12a456"}, std::pair{"phone.local:5555", "123456"}}) {
        PairingScene scene;
        scene.pair(address, code);
        EXPECT_TRUE(scene.ran.empty()) << address;
        EXPECT_TRUE(scene.form->failed.get());
        EXPECT_EQ(scene.form->message.get(), std::string(PhoneLinks::pairingInputMessage));
        EXPECT_EQ(scene.paired, 0);
    }
}

TEST(WifiPairingTests, ARefusalIsShownInRedAndALaterSuccessTurnsItBack) {
    PairingScene scene;
    // The command itself succeeds here, so the failure is recognised from the text adb printed.
    // The next attempt throws instead, and the exception's own text becomes the message.
    scene.answer = "Failed: Wrong password or connection was dropped.\n";
    scene.pair("192.168.1.7:37099", "000000");
    EXPECT_TRUE(scene.form->failed.get());
    EXPECT_EQ(scene.form->message.get(), "Failed: Wrong password or connection was dropped.");
    scene.bridgeFails = true;
    scene.pair("192.168.1.7:37099", "000000");
    EXPECT_EQ(scene.form->message.get(), "adb exited 1: protocol fault");
    EXPECT_EQ(scene.paired, 0);

    scene.bridgeFails = false;
    scene.answer = "Successfully paired to 192.168.1.7:37099 [guid=adb-R5-x]";
    scene.pair("192.168.1.7:37099", "123456");
    EXPECT_FALSE(scene.form->failed.get());
    EXPECT_EQ(scene.paired, 1) << "only the success runs the paired action";
}

TEST(WifiPairingTests, APairingUnderWayFinishesAfterTheSheetIsGone) {
    PairingScene scene;
    std::weak_ptr<WifiPairing> weak = scene.form;
    scene.form->address.set("192.168.1.7:37099");
    scene.form->code.set("123456");
    scene.form->pair();
    // Drops the scene's only strong reference before the coroutine has finished, so the form must
    // be kept alive by the pairing itself. The last check proves that this hold ends with the
    // pairing.
    scene.form.reset();
    EXPECT_FALSE(weak.expired()) << "the pairing holds its form";
    scene.main.run();
    EXPECT_EQ(scene.paired, 1);
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace obrisk
