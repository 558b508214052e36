/*
 * Checks that reading text and naming a frame both follow the way the interface is turned. A stub
 * recognizer handed to the fixture logs the picture sizes it receives, so the test sees which way
 * up the picture was after the controller prepared it. The steps build on each other: a first
 * frame, a turn, a read, a repeated read of the same frame, and a read after the session has
 * finished.
 */
#include "ControllerFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using controllertest::ControllerFixture;

// Records the size of each picture it is given and reads one word.
class SizeRecognizer final : public TextRecognizer {
public:
    explicit SizeRecognizer(std::shared_ptr<std::vector<std::pair<int, int>>> sizes)
        : sizes_(std::move(sizes)) { }
    std::vector<TextObservation> recognize(const RasterImage& picture, const RecognitionSettings&) override {
        sizes_->emplace_back(picture.width, picture.height);
        return {TextObservation{TextCandidate{"Settings", 0.9}, 0.1, 0.1, 0.2, 0.05}};
    }

private:
    std::shared_ptr<std::vector<std::pair<int, int>>> sizes_;
};

TEST_F(ControllerFixture, TextIsReadUprightAndTheFrameIdentityNamesTheTurn) {
    auto sizes = std::make_shared<std::vector<std::pair<int, int>>>();
    // The lambda and the recognizer share the vector with the test, which can still read the sizes
    // after handing the recognizer over.
    makeRecognizer = [sizes] { return std::make_unique<SizeRecognizer>(sizes); };
    make();
    ASSERT_TRUE(awaitFirstFrame());
    std::optional<std::string> portrait = call(controller->frameIdentity());
    ASSERT_TRUE(portrait);
    EXPECT_TRUE(portrait->ends_with(":portrait")) << *portrait;

    controller->interfaceReader().orientationState().setCurrent(ControlOrientation::landscapeLeft);
    std::optional<std::string> turned = call(controller->frameIdentity());
    ASSERT_TRUE(turned);
    // "portrait" has 8 characters, so the cut leaves everything up to and including the colon, and
    // only the orientation may differ.
    EXPECT_EQ(*turned, portrait->substr(0, portrait->size() - 8) + "landscapeLeft");

    ControlOCRResult found = call(controller->readText(ControlOCROptions{}));
    EXPECT_EQ(found.frameID, *turned);
    ASSERT_EQ(found.blocks.size(), 1U);
    EXPECT_EQ(found.blocks[0].text, "Settings");
    EXPECT_EQ(*sizes, (std::vector<std::pair<int, int>>{{100, 60}}))
        << "the 60 x 100 screen read turned upright";
    EXPECT_TRUE(call(controller->readText(ControlOCROptions{})).cached) << "the same frame is not read twice";

    call(controller->finish());
    EXPECT_EQ(failure(controller->readText(ControlOCROptions{})),
              "unavailable: This device's session has ended.");
}

} // namespace
} // namespace obrisk
