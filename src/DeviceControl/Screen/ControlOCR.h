#pragma once

// Text found on one device frame by recognition: the options of a reading,
// the recognised runs, matching a query against them, the result in reading
// order and a one-entry cache.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"

namespace obrisk {

struct ControlOCROptions {
    bool accurate = false;
    bool detectLanguage = false;
    std::optional<int64_t> maxEdge; // absent: full size; absent differs from 0

    bool operator==(const ControlOCROptions&) const = default;
};

struct ControlTextBlock {
    std::string text;
    UnitRect box; // fractions of the frame, origin top left, y down
    double confidence = 0;

    UnitPoint center() const;
    // {"text", "box" (unrounded), "confidence", "center" (four decimals)}.
    JSONValue json() const;
    // The stored form {"text", "box", "confidence"}; every member required.
    JSONValue toJSON() const;
    static ControlTextBlock fromJSON(const JSONValue& value);
    bool operator==(const ControlTextBlock& other) const;
};

enum class ControlTextMatch { exact, contains };

// Agents name the mode by these exact strings.
std::optional<ControlTextMatch> controlTextMatch(std::string_view raw);
std::string_view rawValue(ControlTextMatch mode);

struct ControlOCRResult {
    std::string frameID;
    std::vector<ControlTextBlock> blocks;
    bool cached = false;
    bool postdatesInput = true;

    ControlOCRResult() = default;
    // Puts the blocks in reading order: lines top to bottom, each left to right.
    ControlOCRResult(std::string frameID, std::vector<ControlTextBlock> blocks, bool cached);

    // The blocks' texts in stored order, one per line.
    std::string text() const;
    std::vector<ControlTextBlock> matches(std::string_view query, ControlTextMatch mode) const;
    // A "window" root with one "text" child per block; refs left empty.
    ControlNode treeRoot() const;
    JSONValue json() const;
    // The stored form {"frameID", "blocks", "cached", "postdatesInput"}; every
    // member required, blocks kept in their stored order.
    JSONValue toJSON() const;
    static ControlOCRResult fromJSON(const JSONValue& value);

    bool operator==(const ControlOCRResult&) const = default;

    static std::vector<ControlTextBlock> readingOrder(std::vector<ControlTextBlock> blocks);
};

class ControlOCRCache {
public:
    // The stored result marked cached, when it was read from `frameID` with the
    // same options.
    std::optional<ControlOCRResult> result(std::string_view frameID, const ControlOCROptions& options) const;
    void store(ControlOCRResult result, const ControlOCROptions& options);

private:
    std::optional<ControlOCROptions> options_;
    std::optional<ControlOCRResult> latest_;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlOCROptions> {
    size_t operator()(const obrisk::ControlOCROptions& options) const noexcept;
};
template <>
struct std::hash<obrisk::ControlTextBlock> {
    size_t operator()(const obrisk::ControlTextBlock& block) const noexcept;
};
template <>
struct std::hash<obrisk::ControlOCRResult> {
    size_t operator()(const obrisk::ControlOCRResult& result) const noexcept;
};
