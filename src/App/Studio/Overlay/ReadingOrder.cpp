/*
 * Turns a control tree into the numbered list of stops a reader would visit. The walk goes depth
 * first and appends to one shared list, asking at each level for the children in reading order.
 * Off Android that order comes from comparing frames, using a stable sort over indexes: insertion
 * sort for short lists, a run-merging sort for longer ones.
 */
#include "App/Studio/Overlay/ReadingOrder.h"

#include "App/Studio/Overlay/StudioAudit.h"

#include <algorithm>
#include <numeric>

namespace obrisk::studio::ReadingOrder {

namespace readingOrderDetail {

using Before = std::function<bool(std::size_t, std::size_t)>;

// Sorts order[begin, end) whose prefix [begin, sortedEnd) is already in place.
void insertionSort(std::vector<std::size_t>& order, std::size_t begin, std::size_t sortedEnd, std::size_t end,
                   const Before& before) {
    // The first item alone counts as sorted, so a `sortedEnd` equal to `begin` is fine.
    for (std::size_t i = std::max(begin + 1, sortedEnd); i < end; ++i) {
        std::size_t item = order[i];
        std::size_t j = i;
        // An item stops behind one it ties with, which keeps the sort stable.
        while (j > begin && before(item, order[j - 1])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = item;
    }
}

// Stable: an item of the right run moves ahead only when it reads before the left run's item.
void merge(std::vector<std::size_t>& order, std::size_t begin, std::size_t middle, std::size_t end,
           const Before& before) {
    // Only the left run is copied. Writing never overtakes `r`, so unread items of the right run
    // are not overwritten, and any left at the end are already in place.
    std::vector<std::size_t> left(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                  order.begin() + static_cast<std::ptrdiff_t>(middle));
    std::size_t l = 0;
    std::size_t r = middle;
    std::size_t out = begin;
    while (l < left.size() && r < end) {
        if (before(order[r], left[l])) {
            order[out++] = order[r++];
        } else {
            order[out++] = left[l++];
        }
    }
    while (l < left.size()) {
        order[out++] = left[l++];
    }
}

struct Run {
    std::size_t begin = 0;
    std::size_t length = 0;
};

// The run length that makes the number of runs a power of two or just under one.
std::size_t minimumRun(std::size_t count) {
    std::size_t extra = 0;
    while (count >= 64) {
        extra |= count & 1U;
        count >>= 1U;
    }
    // Adding 1 when any dropped bit was set rounds up: 1000 halves to 62 with a bit lost, giving
    // 63, and 1000 items then make at most 16 runs of that length.
    return count + extra;
}

// Merges two neighbouring runs, which must touch in `order`. The length is updated before the
// erase, since that shifts the later runs and `second` would no longer name the same one.
void mergeAt(std::vector<Run>& runs, std::size_t index, std::vector<std::size_t>& order,
             const Before& before) {
    Run& first = runs[index];
    const Run& second = runs[index + 1];
    merge(order, first.begin, second.begin, second.begin + second.length, before);
    first.length += second.length;
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

// Keeps run lengths decreasing fast enough down the stack that merges stay balanced.
void mergeTopRuns(std::vector<Run>& runs, std::vector<std::size_t>& order, const Before& before) {
    while (runs.size() > 1) {
        std::size_t last = runs.size() - 1;
        bool mergeNow = false;
        // Also checks one level deeper, as a merge at the top can break the length rule among the
        // runs below it.
        if (last >= 3 && runs[last - 3].length <= runs[last - 2].length + runs[last - 1].length) {
            mergeNow = true;
        } else if (last >= 2 && runs[last - 2].length <= runs[last - 1].length + runs[last].length) {
            mergeNow = true;
        }
        if (mergeNow) {
            // Merges the middle run with the shorter of its neighbours: lengths 40, 60, 50 become
            // 100, 50, whereas 100, 60, 50 become 100, 110 and then 210.
            if (last >= 2 && runs[last - 2].length < runs[last].length) {
                --last;
            }
        } else if (runs[last - 1].length > runs[last].length) {
            return;
        }
        mergeAt(runs, last - 1, order, before);
    }
}

void runMergeSort(std::vector<std::size_t>& order, const Before& before) {
    std::size_t count = order.size();
    std::size_t minimum = minimumRun(count);
    std::vector<Run> runs;
    std::size_t start = 0;
    while (start < count) {
        std::size_t end = start + 1;
        if (end < count) {
            if (before(order[end], order[end - 1])) {
                // Strictly descending: reversing keeps stability, as no two of its items tie.
                while (end < count && before(order[end], order[end - 1])) {
                    ++end;
                }
                std::reverse(order.begin() + static_cast<std::ptrdiff_t>(start),
                             order.begin() + static_cast<std::ptrdiff_t>(end));
            } else {
                while (end < count && !before(order[end], order[end - 1])) {
                    ++end;
                }
            }
        }
        // Short natural runs are grown to the minimum; the part already in order is passed as the
        // sorted prefix so it is not sorted again.
        if (end - start < minimum) {
            std::size_t extended = std::min(count, start + minimum);
            insertionSort(order, start, end, extended, before);
            end = extended;
        }
        runs.push_back({start, end - start});
        mergeTopRuns(runs, order, before);
        start = end;
    }
    // The runs left cover the whole order side by side, so merging from the top down to one
    // finishes the sort.
    while (runs.size() > 1) {
        mergeAt(runs, runs.size() - 2, order, before);
    }
}

std::vector<const ControlNode*> ordered(const std::vector<ControlNode>& children, ControlPlatform platform) {
    std::vector<const ControlNode*> result;
    result.reserve(children.size());
    // Android children keep the order they have in the tree; their frames are not compared.
    if (platform == ControlPlatform::android) {
        for (const ControlNode& child : children) {
            result.push_back(&child);
        }
        return result;
    }
    for (std::size_t index : stableOrder(children.size(), [&children](std::size_t a, std::size_t b) {
             return readsBefore(children[a].frame, a, children[b].frame, b);
         })) {
        // Pointers into `children`, valid only while the tree stays alive and unchanged.
        result.push_back(&children[index]);
    }
    return result;
}

void walk(const ControlNode& node, ControlPlatform platform, std::vector<ReadingStop>& into) {
    // An off-screen node never becomes a stop itself. Its children are still walked if at least
    // one direct child is on screen; otherwise the whole branch is dropped, without looking at
    // deeper descendants.
    if (!frameIsOnScreen(node.frame)) {
        bool anyChildOnScreen =
            std::any_of(node.children.begin(), node.children.end(),
                        [](const ControlNode& child) { return frameIsOnScreen(child.frame); });
        if (!anyChildOnScreen) {
            return;
        }
    } else {
        std::string spoken = spokenText(node);
        // A leaf is a stop if it is interactive or has something to say, a node with children only
        // if it is interactive. A stop ends the branch, so an interactive row holding three texts
        // gives one stop, not four.
        bool isStop = node.children.empty() ? (node.interactive || !spoken.empty()) : node.interactive;
        if (isStop) {
            std::string said = spoken.empty() ? "Unlabeled " + node.role : spoken + ", " + node.role;
            // The list is shared by the whole walk, so its size plus one numbers the stops from 1
            // without gaps.
            into.push_back(
                {static_cast<std::int64_t>(into.size()) + 1, node.ref, node.frame, std::move(said)});
            return;
        }
    }
    for (const ControlNode* child : ordered(node.children, platform)) {
        walk(*child, platform, into);
    }
}

} // namespace readingOrderDetail

bool readsBefore(const UnitRect& a, std::size_t aIndex, const UnitRect& b, std::size_t bIndex) {
    double overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // More than half of the smaller height must overlap to count as one row, read by x. With
    // heights of 20, tops 0 and 8 overlap by 12 and share a row; tops 0 and 12 overlap by 8 and
    // are read by y.
    if (overlap > 0.5 * std::min(a.height, b.height)) {
        return a.x < b.x || (a.x == b.x && aIndex < bIndex);
    }
    return a.y < b.y || (a.y == b.y && aIndex < bIndex);
}

// `before` need not be transitive, and readsBefore is not: three staggered frames can each come
// before the next in a circle. The standard sorts require a consistent order, while the loops here
// are bounded by indexes and still return each index once. For such frames the result depends on
// which pairs are compared, so changing the algorithm or its thresholds can change the reading
// order.
std::vector<std::size_t> stableOrder(std::size_t count,
                                     const std::function<bool(std::size_t, std::size_t)>& before) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (count < 64) {
        readingOrderDetail::insertionSort(order, 0, 0, count, before);
    } else {
        readingOrderDetail::runMergeSort(order, before);
    }
    return order;
}

std::vector<ReadingStop> stops(const ControlNode& tree, ControlPlatform platform) {
    std::vector<ReadingStop> result;
    readingOrderDetail::walk(tree, platform, result);
    return result;
}

} // namespace obrisk::studio::ReadingOrder
