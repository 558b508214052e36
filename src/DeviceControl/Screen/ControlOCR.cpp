#include "DeviceControl/Screen/ControlOCR.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/JSONCoding.h"

namespace obrisk {
namespace {

// A block with its text in composed form, so the sorts normalise each text once.
struct Keyed {
    ControlTextBlock block;
    std::string composedText;
};

bool textLess(const Keyed& a, const Keyed& b) {
    return a.composedText < b.composedText;
}

double bottom(const UnitRect& box) {
    return box.y + box.height;
}

// Whether `block` belongs to the line that `first` opened: they overlap
// vertically by more than nothing and by at least half the smaller height.
bool sameLine(const UnitRect& block, const UnitRect& first) {
    const double overlap = std::min(bottom(block), bottom(first)) - std::max(block.y, first.y);
    return overlap > 0 && overlap >= 0.5 * std::min(block.height, first.height);
}

} // namespace

UnitPoint ControlTextBlock::center() const {
    return UnitPoint{box.x + box.width * 0.5, box.y + box.height * 0.5};
}

JSONValue ControlTextBlock::json() const {
    JSONObject rect;
    rect["x"] = JSONValue(box.x);
    rect["y"] = JSONValue(box.y);
    rect["width"] = JSONValue(box.width);
    rect["height"] = JSONValue(box.height);
    JSONObject out;
    out["text"] = JSONValue(text);
    out["box"] = std::move(rect);
    out["confidence"] = JSONValue(confidence);
    out["center"] = center().json();
    return out;
}

JSONValue ControlTextBlock::toJSON() const {
    return JSONValue(JSONObject{{"text", text}, {"box", box.toJSON()}, {"confidence", confidence}});
}

ControlTextBlock ControlTextBlock::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.string("text"), reader.decode<UnitRect>("box"), reader.number("confidence")};
}

bool ControlTextBlock::operator==(const ControlTextBlock& other) const {
    return text == other.text && box.x == other.box.x && box.y == other.box.y &&
           box.width == other.box.width && box.height == other.box.height && confidence == other.confidence;
}

std::optional<ControlTextMatch> controlTextMatch(std::string_view raw) {
    if (raw == "exact") {
        return ControlTextMatch::exact;
    }
    if (raw == "contains") {
        return ControlTextMatch::contains;
    }
    return std::nullopt;
}

std::string_view rawValue(ControlTextMatch mode) {
    return mode == ControlTextMatch::exact ? "exact" : "contains";
}

ControlOCRResult::ControlOCRResult(std::string frameID, std::vector<ControlTextBlock> blocks, bool cached)
    : frameID(std::move(frameID)), blocks(readingOrder(std::move(blocks))), cached(cached),
      postdatesInput(true) { }

std::vector<ControlTextBlock> ControlOCRResult::readingOrder(std::vector<ControlTextBlock> blocks) {
    std::vector<Keyed> keyed;
    keyed.reserve(blocks.size());
    for (ControlTextBlock& block : blocks) {
        std::string composed = screentext::composed(block.text);
        keyed.push_back({std::move(block), std::move(composed)});
    }

    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const UnitRect& p = a.block.box;
        const UnitRect& q = b.block.box;
        if (p.y != q.y) {
            return p.y < q.y;
        }
        if (p.x != q.x) {
            return p.x < q.x;
        }
        if (p.height != q.height) {
            return p.height < q.height;
        }
        if (p.width != q.width) {
            return p.width < q.width;
        }
        if (a.block.confidence != b.block.confidence) {
            return a.block.confidence < b.block.confidence;
        }
        return textLess(a, b);
    });

    // Lines in the order they were opened; membership is judged against the
    // block that opened the line, never a later member.
    std::vector<std::vector<Keyed>> lines;
    for (Keyed& each : keyed) {
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::vector<Keyed>& candidate) {
            return sameLine(each.block.box, candidate.front().block.box);
        });
        if (line == lines.end()) {
            lines.emplace_back().push_back(std::move(each));
        } else {
            line->push_back(std::move(each));
        }
    }

    std::vector<ControlTextBlock> out;
    out.reserve(keyed.size());
    for (std::vector<Keyed>& line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const Keyed& a, const Keyed& b) {
            if (a.block.box.x != b.block.box.x) {
                return a.block.box.x < b.block.box.x;
            }
            if (a.block.box.y != b.block.box.y) {
                return a.block.box.y < b.block.box.y;
            }
            return textLess(a, b);
        });
        for (Keyed& each : line) {
            out.push_back(std::move(each.block));
        }
    }
    return out;
}

JSONValue ControlOCRResult::toJSON() const {
    JSONArray list;
    list.reserve(blocks.size());
    for (const ControlTextBlock& block : blocks) {
        list.push_back(block.toJSON());
    }
    return JSONValue(JSONObject{{"frameID", frameID},
                                {"blocks", std::move(list)},
                                {"cached", cached},
                                {"postdatesInput", postdatesInput}});
}

ControlOCRResult ControlOCRResult::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    // Stored blocks keep their order: they were put in reading order when recognised.
    ControlOCRResult out;
    out.frameID = reader.string("frameID");
    out.blocks = reader.decodeArray<ControlTextBlock>("blocks");
    out.cached = reader.boolean("cached");
    out.postdatesInput = reader.boolean("postdatesInput");
    return out;
}

std::string ControlOCRResult::text() const {
    std::string out;
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (k > 0) {
            out += '\n';
        }
        out += blocks[k].text;
    }
    return out;
}

std::vector<ControlTextBlock> ControlOCRResult::matches(std::string_view query, ControlTextMatch mode) const {
    std::vector<ControlTextBlock> out;
    const std::string folded = screentext::caseFolded(query);
    for (const ControlTextBlock& block : blocks) {
        const std::string text = screentext::caseFolded(block.text);
        const bool hit = mode == ControlTextMatch::exact
                             ? text == folded
                             : !folded.empty() && text.find(folded) != std::string::npos;
        if (hit) {
            out.push_back(block);
        }
    }
    return out;
}

ControlNode ControlOCRResult::treeRoot() const {
    ControlNode root;
    root.role = "window";
    root.frame = UnitRect{0, 0, 1, 1};
    root.enabled = true;
    root.focused = false;
    root.interactive = false;
    root.children.reserve(blocks.size());
    for (const ControlTextBlock& block : blocks) {
        ControlNode child;
        child.role = "text";
        child.label = block.text;
        child.frame = block.box;
        child.enabled = true;
        child.focused = false;
        child.interactive = false;
        root.children.push_back(std::move(child));
    }
    return root;
}

JSONValue ControlOCRResult::json() const {
    std::vector<JSONValue> list;
    list.reserve(blocks.size());
    for (const ControlTextBlock& block : blocks) {
        list.push_back(block.json());
    }
    JSONObject out;
    out["source"] = JSONValue(std::string("ocr"));
    out["frameID"] = JSONValue(frameID);
    out["cached"] = JSONValue(cached);
    out["postdatesInput"] = JSONValue(postdatesInput);
    out["blocks"] = JSONValue(std::move(list));
    return out;
}

std::optional<ControlOCRResult> ControlOCRCache::result(std::string_view frameID,
                                                        const ControlOCROptions& options) const {
    if (!options_ || !(*options_ == options) || !latest_ || latest_->frameID != frameID) {
        return std::nullopt;
    }
    ControlOCRResult out = *latest_;
    out.cached = true;
    return out;
}

void ControlOCRCache::store(ControlOCRResult result, const ControlOCROptions& options) {
    latest_ = std::move(result);
    options_ = options;
}

} // namespace obrisk

size_t
std::hash<obrisk::ControlOCROptions>::operator()(const obrisk::ControlOCROptions& options) const noexcept {
    return obrisk::hashFields(options.accurate, options.detectLanguage, options.maxEdge);
}

size_t std::hash<obrisk::ControlTextBlock>::operator()(const obrisk::ControlTextBlock& block) const noexcept {
    return obrisk::hashFields(block.text, block.box.x, block.box.y, block.box.width, block.box.height,
                              block.confidence);
}

size_t
std::hash<obrisk::ControlOCRResult>::operator()(const obrisk::ControlOCRResult& result) const noexcept {
    size_t seed = obrisk::hashFields(result.frameID);
    for (const obrisk::ControlTextBlock& block : result.blocks) {
        obrisk::hashField(seed, block);
    }
    obrisk::hashField(seed, result.cached);
    obrisk::hashField(seed, result.postdatesInput);
    return seed;
}
