#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceControl/Screen/ControlOCR.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "Runtime/JSONCoding.h"

namespace obrisk {
namespace {

ControlTextBlock ocrBlock(std::string text, double x, double y, double height = 0.04, double width = 0.1,
                          double confidence = 0.9) {
    return ControlTextBlock{std::move(text), UnitRect{x, y, width, height}, confidence};
}

std::vector<std::string> texts(const std::vector<ControlTextBlock>& blocks) {
    std::vector<std::string> out;
    for (const ControlTextBlock& each : blocks) {
        out.push_back(each.text);
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(ControlOCRResult, ReadingOrder) {
    struct Case {
        const char* name;
        std::vector<ControlTextBlock> blocks;
        Texts order;
    } cases[] = {
        {"worked example",
         {ocrBlock("A", 0.60, 0.10), ocrBlock("B", 0.10, 0.11), ocrBlock("C", 0.20, 0.30)},
         {"B", "A", "C"}},
        {"same top edge", {ocrBlock("right", 0.6, 0.2), ocrBlock("left", 0.1, 0.2)}, {"left", "right"}},
        {"higher right block opens the line",
         {ocrBlock("left", 0.1, 0.21), ocrBlock("right", 0.6, 0.20)},
         {"left", "right"}},
        {"exactly half overlap joins",
         {ocrBlock("first", 0.5, 0.10), ocrBlock("half", 0.1, 0.12)},
         {"half", "first"}},
        {"less than half opens a line",
         {ocrBlock("first", 0.5, 0.10), ocrBlock("less", 0.1, 0.1201)},
         {"first", "less"}},
        {"zero height stands alone",
         {ocrBlock("flat", 0.1, 0.11, 0), ocrBlock("line", 0.5, 0.10), ocrBlock("below", 0.1, 0.5)},
         {"line", "flat", "below"}},
        {"block fitting two lines joins the first opened",
         {ocrBlock("A", 0.5, 0.10), ocrBlock("B", 0.2, 0.13), ocrBlock("T", 0.6, 0.13, 0.02)},
         {"A", "T", "B"}},
        {"judged against the first block only",
         {ocrBlock("first", 0.1, 0.10), ocrBlock("second", 0.3, 0.12), ocrBlock("third", 0.2, 0.135)},
         {"first", "second", "third"}},
        {"ties fall back to text",
         {ocrBlock("b", 0.1, 0.1), ocrBlock("a", 0.1, 0.1), ocrBlock("\xC3\xA9", 0.1, 0.1),
          ocrBlock("e\xCC\x81z", 0.1, 0.1)},
         {"a", "b", "\xC3\xA9", "e\xCC\x81z"}},
    };
    for (const Case& c : cases) {
        ControlOCRResult result("f", c.blocks, false);
        EXPECT_EQ(texts(result.blocks), c.order) << c.name;
        EXPECT_TRUE(result.postdatesInput);
    }
}

TEST(ControlOCRResult, EmptyResult) {
    ControlOCRResult empty("frame-1", {}, true);
    EXPECT_EQ(empty.text(), "");
    EXPECT_TRUE(empty.matches("", ControlTextMatch::contains).empty());
    EXPECT_TRUE(empty.matches("x", ControlTextMatch::exact).empty());
    EXPECT_EQ(empty.json().encoded(),
              R"({"blocks":[],"cached":true,"frameID":"frame-1","postdatesInput":true,"source":"ocr"})");
    ControlNode root = empty.treeRoot();
    EXPECT_EQ(root.role, "window");
    EXPECT_TRUE(root.children.empty());
}

TEST(ControlOCRResult, Matching) {
    ControlOCRResult result("f",
                            {ocrBlock("ok", 0.1, 0.1), ocrBlock("OK!", 0.1, 0.2), ocrBlock("Book", 0.1, 0.3),
                             ocrBlock("", 0.1, 0.4), ocrBlock("e", 0.1, 0.5),
                             ocrBlock("\xC3\xA9t\xC3\xA9", 0.1, 0.6),
                             ocrBlock("E\xCC\x81T\xC3\x89", 0.1, 0.7)},
                            false);
    struct Case {
        const char* query;
        ControlTextMatch mode;
        Texts found;
    } cases[] = {
        {"OK", ControlTextMatch::exact, {"ok"}},
        {"ok", ControlTextMatch::contains, {"ok", "OK!", "Book"}},
        {"", ControlTextMatch::contains, {}},
        {"", ControlTextMatch::exact, {""}},
        {"\xC3\xA9", ControlTextMatch::exact, {}},
        {"e", ControlTextMatch::exact, {"e"}},
        {"\xC3\x89T\xC3\x89", ControlTextMatch::exact, {"\xC3\xA9t\xC3\xA9", "E\xCC\x81T\xC3\x89"}},
        {" ok", ControlTextMatch::contains, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(result.matches(c.query, c.mode)), c.found) << c.query;
    }
    EXPECT_EQ(result.text(), "ok\nOK!\nBook\n\ne\n\xC3\xA9t\xC3\xA9\nE\xCC\x81T\xC3\x89");
}

TEST(ControlOCRResult, JsonAndTree) {
    ControlOCRResult result("f", {ocrBlock("Hi", 0.123401, 0.5, 0.1, 0.0002, 0.875)}, false);
    result.postdatesInput = false;
    EXPECT_EQ(
        result.json().encoded(),
        R"({"blocks":[{"box":{"height":0.1,"width":0.0002,"x":0.123401,"y":0.5},"center":{"x":0.1235,"y":0.55},)"
        R"("confidence":0.875,"text":"Hi"}],"cached":false,"frameID":"f","postdatesInput":false,"source":"ocr"})");
    ControlTree tree(result.treeRoot(), 0);
    ASSERT_EQ(tree.nodes().size(), 2u);
    EXPECT_EQ(
        tree.root().json(true).encoded(),
        R"({"children":[{"frame":{"height":0.1,"width":0.0002,"x":0.1234,"y":0.5},"label":"Hi","ref":"s0e2",)"
        R"("role":"text"}],"frame":{"height":1.0,"width":1.0,"x":0.0,"y":0.0},"ref":"s0e1","role":"window"})");
    EXPECT_EQ(result.treeRoot().children[0].ref, "");
}

TEST(ControlOCRResult, StoredFormKeepsOrderAndNeedsEveryMember) {
    ControlOCRResult result;
    result.frameID = "f9";
    result.blocks = {ocrBlock("second", 0.5, 0.5), ocrBlock("first", 0.1, 0.1)}; // not in reading order
    result.cached = true;
    const JSONValue stored = result.toJSON();
    EXPECT_EQ(
        stored.encoded(),
        R"({"blocks":[{"box":{"height":0.04,"width":0.1,"x":0.5,"y":0.5},"confidence":0.9,"text":"second"},)"
        R"({"box":{"height":0.04,"width":0.1,"x":0.1,"y":0.1},"confidence":0.9,"text":"first"}],)"
        R"("cached":true,"frameID":"f9","postdatesInput":true})");
    EXPECT_EQ(ControlOCRResult::fromJSON(stored), result);
    EXPECT_EQ(std::hash<ControlOCRResult>{}(ControlOCRResult::fromJSON(stored)),
              std::hash<ControlOCRResult>{}(result));

    for (const char* member : {"frameID", "blocks", "cached", "postdatesInput"}) {
        JSONValue broken = stored;
        broken.asObject()->erase(member);
        EXPECT_THROW(ControlOCRResult::fromJSON(broken), JSONDecodeError) << member;
    }
    JSONValue noConfidence = ocrBlock("x", 0, 0).toJSON();
    noConfidence.asObject()->erase("confidence");
    EXPECT_THROW(ControlTextBlock::fromJSON(noConfidence), JSONDecodeError);
}

TEST(ControlTextMatch, RawValues) {
    EXPECT_EQ(controlTextMatch("contains"), ControlTextMatch::contains);
    EXPECT_EQ(controlTextMatch("exact"), ControlTextMatch::exact);
    EXPECT_EQ(controlTextMatch("Contains"), std::nullopt);
    EXPECT_EQ(controlTextMatch(""), std::nullopt);
    EXPECT_EQ(rawValue(ControlTextMatch::contains), "contains");
}

TEST(ControlOCRCache, HitsOnlyTheSameFrameAndOptions) {
    ControlOCRCache cache;
    const ControlOCROptions fast{false, false, std::nullopt};
    EXPECT_FALSE(cache.result("f1", fast));
    ControlOCRResult stored("f1", {ocrBlock("x", 0, 0)}, false);
    stored.postdatesInput = false;
    cache.store(stored, fast);
    EXPECT_FALSE(cache.result("f1", ControlOCROptions{false, false, 0}));
    EXPECT_FALSE(cache.result("f1", ControlOCROptions{true, false, std::nullopt}));
    EXPECT_FALSE(cache.result("f2", fast));
    auto hit = cache.result("f1", fast);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->cached);
    EXPECT_FALSE(hit->postdatesInput);
    EXPECT_EQ(hit->blocks, stored.blocks);
    EXPECT_FALSE(cache.result("f1", fast)->blocks.empty());
    // The store keeps its own flag: a second lookup still sees the stored value.
    stored.cached = true;
    EXPECT_EQ(*cache.result("f1", fast), stored);

    EXPECT_EQ(std::hash<ControlOCROptions>{}(fast),
              std::hash<ControlOCROptions>{}(ControlOCROptions{false, false, {}}));
    EXPECT_FALSE((ControlOCROptions{false, false, 0} == fast));
}

} // namespace
} // namespace obrisk
