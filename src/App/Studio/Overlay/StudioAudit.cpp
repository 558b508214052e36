/*
 * Walks the element tree once and tests each on-screen node for something to say, for touch size
 * and, when there is a pixel grid, for text contrast. Frames are fractions of the screen: the size
 * rule turns them into layout units through the metrics, the contrast rule into grid cells.
 * Colours come from a histogram of the cells inside the element's box, with the commonest shade as
 * background. The histogram's counters are reused by later boxes on the same thread, so each
 * measurement has to leave them at zero.
 */
#include "App/Studio/Overlay/StudioAudit.h"

#include "Runtime/Text.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace obrisk::studio {

namespace studioAuditDetail {

bool hasText(const std::optional<std::string>& text) {
    return text && !text::trimUnicode(*text, text::UnicodeSpace::horizontal).empty();
}

// The screen's extent in layout units, to be multiplied by a frame's fraction: 1080 pixels at
// 2.625 are about 411 units, so a width of 0.1 is about 41.
double unitsPerFraction(std::int64_t pixels, double pixelsPerUnit) {
    return static_cast<double>(pixels) / pixelsPerUnit;
}

// 5 bits per channel: 32768 keys, so near-identical shades of anti-aliased text count as one.
constexpr std::size_t keyCount = 32768;

// Packs red, green and blue as 5 bits each and ignores the fourth byte: (255, 128, 0) gives 31 *
// 1024 + 16 * 32 + 0 = 32256. The largest key is 32767, so it always indexes within keyCount
// counters.
std::size_t key(const std::uint8_t* cell) {
    return static_cast<std::size_t>(cell[0] / 8) * 1024 + static_cast<std::size_t>(cell[1] / 8) * 32 +
           static_cast<std::size_t>(cell[2] / 8);
}

// Stretches 0..31 back to 0..255 so that black and white survive exactly. Values between shift a
// little: key 32256 comes back as (255, 131, 0).
PickedColor expand(std::size_t key) {
    auto channel = [](std::size_t v) { return static_cast<std::uint8_t>(v * 255 / 31); };
    return {channel((key >> 10) & 31), channel((key >> 5) & 31), channel(key & 31), 255};
}

} // namespace studioAuditDetail

void visitNodes(const ControlNode& node, const std::function<void(const ControlNode&)>& visitor) {
    visitor(node);
    for (const ControlNode& child : node.children) {
        visitNodes(child, visitor);
    }
}

// The comparisons are strict, so a frame that merely touches an edge (x of 1, or x + width of 0)
// is off screen. A NaN coordinate makes them false as well.
bool frameIsOnScreen(const UnitRect& frame) {
    return frame.width > 0 && frame.height > 0 && frame.x < 1 && frame.y < 1 && frame.x + frame.width > 0 &&
           frame.y + frame.height > 0;
}

// A node's own text hides that of its descendants, so a button labelled "Save" around a text
// "Save" is spoken once. Silent children add no separator.
std::string spokenText(const ControlNode& node) {
    if (studioAuditDetail::hasText(node.label)) {
        return *node.label;
    }
    if (studioAuditDetail::hasText(node.value)) {
        return *node.value;
    }
    std::string joined;
    for (const ControlNode& child : node.children) {
        std::string said = spokenText(child);
        if (said.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += said;
    }
    return joined;
}

bool showsText(const ControlNode& node) {
    if (!node.children.empty() || !frameIsOnScreen(node.frame)) {
        return false;
    }
    // A "text" leaf counts even when its label is empty, since its pixels can still be measured.
    // For a button leaf, spokenText comes down to its label or value.
    return node.role == "text" || (node.role == "button" && !spokenText(node).empty());
}

std::optional<ContrastSample> ContrastSample::measure(const PixelGrid& grid, const ShellRect& box) {
    // Must come before the casts to integer below, which are undefined for NaN and infinity.
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) ||
        !std::isfinite(box.height)) {
        return std::nullopt;
    }
    // Rounding outward keeps partly covered cells: x 10.4 with width 5.2 spans cells 10 to 15.
    double left = std::max(0.0, std::floor(box.x));
    double top = std::max(0.0, std::floor(box.y));
    double right = std::min(static_cast<double>(grid.width), std::ceil(box.x + box.width));
    double bottom = std::min(static_cast<double>(grid.height), std::ceil(box.y + box.height));
    if (right - left < 2 || bottom - top < 2) {
        return std::nullopt;
    }
    // One counter per key, kept per thread and cleared through the keys this box touched, so a
    // tree of thousands of text boxes does not clear 32768 counters for each.
    thread_local std::vector<std::uint32_t> counts(studioAuditDetail::keyCount, 0);
    std::vector<std::size_t> touched;
    std::uint64_t total = 0;
    for (auto y = static_cast<std::int64_t>(top); y < static_cast<std::int64_t>(bottom); ++y) {
        // Rows are taken as tightly packed, four bytes to a cell.
        const std::uint8_t* row = grid.bytes.data() + static_cast<std::size_t>(y * grid.width * 4);
        for (auto x = static_cast<std::int64_t>(left); x < static_cast<std::int64_t>(right); ++x) {
            std::size_t k = studioAuditDetail::key(row + x * 4);
            // The old count is zero at a key's first cell alone, so touched lists each key once.
            if (counts[k]++ == 0) {
                touched.push_back(k);
            }
            ++total;
        }
    }
    // Keys are visited in ascending order: ties go to the lower key, the same way every time.
    std::sort(touched.begin(), touched.end());
    // touched cannot be empty here, because the box holds at least 2 x 2 cells.
    std::size_t background = touched.front();
    for (std::size_t k : touched) {
        if (counts[k] > counts[background]) {
            background = k;
        }
    }
    std::optional<ContrastSample> sample;
    // In a box of 400 cells the background needs 140 and a text colour 8. Without a dominant
    // shade, as over a photo, there is no single background to compare with.
    if (static_cast<double>(counts[background]) >= 0.35 * static_cast<double>(total)) {
        ContrastSample found{{}, studioAuditDetail::expand(background)};
        std::optional<double> best;
        for (std::size_t k : touched) {
            if (k == background || static_cast<double>(counts[k]) < 0.02 * static_cast<double>(total)) {
                continue;
            }
            PickedColor candidate = studioAuditDetail::expand(k);
            double ratio = contrastRatio(candidate, found.background);
            // The strongest contrast wins, not the highest count: anti-aliased edges give shades
            // between text and background, and the full text colour stands furthest from the
            // background.
            if (!best || ratio > *best) {
                best = ratio;
                found.foreground = candidate;
            }
        }
        if (best) {
            sample = found;
        }
    }
    // This has to run whatever the outcome, which is why the result waits in sample instead of
    // being returned early. A counter left above zero would distort the next box and keep its key
    // out of touched.
    for (std::size_t k : touched) {
        counts[k] = 0;
    }
    return sample;
}

std::vector<AuditFinding> StudioAudit::audit(const ControlNode& tree, const ScreenMetrics& metrics,
                                             const RasterImage* picture) const {
    std::optional<PixelGrid> grid;
    if (picture) {
        // The grid is made once here and shared by all nodes of the walk.
        grid = PixelGrid::make(*picture, std::nullopt, 4096);
    }
    return audit(tree, metrics, grid);
}

std::vector<AuditFinding> StudioAudit::audit(const ControlNode& tree, const ScreenMetrics& metrics,
                                             const std::optional<PixelGrid>& grid) {
    std::vector<AuditFinding> findings;
    visitNodes(tree, [&](const ControlNode& node) {
        // This leaves the visitor, not the walk: children of an off-screen node are still checked,
        // as their frames may lie on screen.
        if (!frameIsOnScreen(node.frame)) {
            return;
        }
        if (auto finding = labelProblem(node)) {
            findings.push_back(std::move(*finding));
        }
        if (auto finding = targetProblem(node, metrics)) {
            findings.push_back(std::move(*finding));
        }
        if (grid) {
            if (auto finding = contrastProblem(node, *grid, metrics)) {
                findings.push_back(std::move(*finding));
            }
        }
    });
    return findings;
}

std::optional<AuditFinding> StudioAudit::labelProblem(const ControlNode& node) {
    // Disabled elements are exempt. A control without a label passes when a descendant has text,
    // because spokenText gathers it.
    if (!node.interactive || !node.enabled || !spokenText(node).empty()) {
        return std::nullopt;
    }
    std::string detail = "This " + node.role;
    if (node.id) {
        detail += " (" + *node.id + ")";
    }
    detail += " has nothing for a screen reader to say.";
    return AuditFinding{AuditFinding::Rule::missingLabel, node.ref, node.frame, std::move(detail)};
}

std::optional<AuditFinding> StudioAudit::targetProblem(const ControlNode& node,
                                                       const ScreenMetrics& metrics) {
    if (!node.interactive || !node.enabled) {
        return std::nullopt;
    }
    double width =
        studioAuditDetail::unitsPerFraction(metrics.pixelWidth, metrics.pixelsPerUnit) * node.frame.width;
    double height =
        studioAuditDetail::unitsPerFraction(metrics.pixelHeight, metrics.pixelsPerUnit) * node.frame.height;
    int minimum = metrics.unit == ScreenUnit::pt ? 44 : 48;
    // A size that rounds to the minimum passes: 43.5 pt is a 44 pt target.
    if (!(width + 0.5 < minimum || height + 0.5 < minimum)) {
        return std::nullopt;
    }
    std::string_view unit = screenUnitName(metrics.unit);
    // Rounding agrees with the test above: a failing side of 43.4 is shown as 43, so a failing
    // side is never printed as the minimum itself.
    std::string detail = fmt::format("{} x {} {}, under the {} {} minimum.", std::llround(width),
                                     std::llround(height), unit, minimum, unit);
    return AuditFinding{AuditFinding::Rule::smallTarget, node.ref, node.frame, std::move(detail)};
}

std::optional<AuditFinding> StudioAudit::contrastProblem(const ControlNode& node, const PixelGrid& grid,
                                                         const ScreenMetrics& metrics) {
    if (!showsText(node)) {
        return std::nullopt;
    }
    auto gridWidth = static_cast<double>(grid.width);
    auto gridHeight = static_cast<double>(grid.height);
    // Scaled by the grid's own size, not by the metrics' pixels, because measure counts in grid
    // cells.
    ShellRect box{node.frame.x * gridWidth, node.frame.y * gridHeight, node.frame.width * gridWidth,
                  node.frame.height * gridHeight};
    auto sample = ContrastSample::measure(grid, box);
    if (!sample) {
        return std::nullopt;
    }
    // The box's height stands for the text size: large text (24 units and up) needs only 3:1.
    double textHeight =
        studioAuditDetail::unitsPerFraction(metrics.pixelHeight, metrics.pixelsPerUnit) * node.frame.height;
    bool large = textHeight >= 24;
    double required = large ? 3.0 : 4.5;
    double ratio = contrastRatio(sample->foreground, sample->background);
    if (!(ratio < required)) {
        return std::nullopt;
    }
    std::string detail = fmt::format("{:.1f}:1 needs {}:1. {} on {}.", ratio, large ? "3" : "4.5",
                                     sample->foreground.text(PickedColor::Format::androidHex),
                                     sample->background.text(PickedColor::Format::androidHex));
    return AuditFinding{AuditFinding::Rule::lowContrast, node.ref, node.frame, std::move(detail)};
}

} // namespace obrisk::studio
