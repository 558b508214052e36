// The headless app on a machine without FFmpeg or Tesseract, as an agent meets it: the libraries are
// mapped at their first use, so a recording and a text read are the calls that find them missing.
// Each of those calls fails with the library named; the agent's session goes on, another client is
// answered, and the app ends in order.
#include "AgentAppFixture.h"
#include "Runtime/LazyLibrary.h"
#include "ShellSession.h"

#include <gtest/gtest.h>

#include <libavutil/version.h>
#include <tesseract/version.h>

#include <signal.h>

#include <filesystem>
#include <string>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using testing::ShellSession;
using testing::shown;

using MissingLibrary = testing::AgentAppFixture;

TEST_F(MissingLibrary, ARecordingAndATextReadFailAloneNamingTheLibraryTheyNeed) {
    const std::string media = OBRISK_SONAME(libavutil, LIBAVUTIL_VERSION_MAJOR);
    const std::string text = OBRISK_SONAME(libtesseract, TESSERACT_MAJOR_VERSION);
    const fs::path nowhere = home.root / "not-installed";
    environment.push_back("OBRISK_DEVICES_LIBRARIES=" + media + "=" + (nowhere / media).string() + ":" +
                          text + "=" + (nowhere / text).string());
    auto app = launch();
    ShellSession agent("sim:" + phone.udid, environment);
    auto ready = agent.ask("wait --selector.text Notes --timeoutMs 60000", "\"matched\":true");
    ASSERT_TRUE(ready.holds) << shown(ready);

    auto read = agent.ask("ocr", "cannot be loaded");
    EXPECT_NE(read.err.find("Text recognition is not available: Tesseract (" + text +
                            ") cannot be loaded: " + (nowhere / text).string()),
              std::string::npos)
        << shown(read);
    const fs::path movie = home.root / "clip.mp4";
    auto recording = agent.ask("record_start --path " + movie.string(), "cannot be loaded");
    EXPECT_NE(recording.err.find("Recording didn't start: FFmpeg (" + media +
                                 ") cannot be loaded: " + (nowhere / media).string()),
              std::string::npos)
        << shown(recording);
    EXPECT_NE(agent.ask("ocr", "cannot be loaded").err.find(text), std::string::npos)
        << "and again, the same way";

    // The session and the app go on: the phone is still read and another client is answered.
    auto tree = agent.ask("snapshot --format text", "Notes");
    EXPECT_TRUE(tree.holds && tree.err.empty()) << shown(tree);
    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err << log;
    EXPECT_NE(listed.out.find("sim:" + phone.udid), std::string::npos) << listed.out;
    EXPECT_EQ(agent.end(), agent.expectedStatus());
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

} // namespace
} // namespace obrisk
