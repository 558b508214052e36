#pragma once

// What the window app shows, read through its accessibility tree (AT-SPI), as Linux desktop test
// tools and screen readers read it: each control that shows on the screen, with its role, name,
// states, text and where it stands in screen pixels. The reading is the accessibility reader's, a
// process beside the test (AccessibilityReader.cpp) through the session bus of the test's X
// server.
//
//   AccessibilityTree tree(busAddress);
//   auto button = tree.waitFor(testing::named("Shut Down", "push button"), 30s);
//   screen.click(button->centre());

#include "ChildOutput.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace obrisk::testing {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// One control of the tree as it showed at a reading.
struct Control {
    int depth = 0;
    std::string role; // AT-SPI's role name: "push button", "label", "check box", "menu item", …
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string states; // "focused,checked,…"
    std::string text; // a field's contents
    std::string description; // what a screen reader tells beside the name
    int parent = -1; // index of the control that holds it in the same reading

    ScreenPoint centre() const { return {x + width / 2, y + height / 2}; }
    bool is(std::string_view state) const {
        std::string_view rest = states;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == state) {
                return true;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return false;
    }
    bool contains(ScreenPoint point) const {
        return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
    }
};

// A whole reading: every control that showed, in the tree's order (a control before what it holds).
struct ControlTree {
    std::vector<Control> controls;

    // The first control that passes `test`, or with `inside` only among those held (at any depth)
    // by the control at that index.
    std::optional<Control> find(const std::function<bool(const Control&)>& test, int inside = -1) const {
        for (std::size_t index = 0; index < controls.size(); ++index) {
            if ((inside < 0 || holds(inside, static_cast<int>(index))) && test(controls[index])) {
                return controls[index];
            }
        }
        return std::nullopt;
    }
    // Every control that passes `test`, in the tree's order.
    std::vector<Control> all(const std::function<bool(const Control&)>& test) const {
        std::vector<Control> found;
        std::copy_if(controls.begin(), controls.end(), std::back_inserter(found), test);
        return found;
    }
    // The index of the first control that passes `test`; -1 when none does.
    int indexOf(const std::function<bool(const Control&)>& test) const {
        for (std::size_t index = 0; index < controls.size(); ++index) {
            if (test(controls[index])) {
                return static_cast<int>(index);
            }
        }
        return -1;
    }
    // Whether the control at `outer` holds the one at `inner` (at any depth).
    bool holds(int outer, int inner) const {
        // A holder comes before what it holds, so the walk up always ends.
        for (int at = inner; at >= 0;) {
            if (at == outer) {
                return at != inner;
            }
            const int parent = controls[static_cast<std::size_t>(at)].parent;
            at = parent < at ? parent : -1;
        }
        return false;
    }
    // The tree written out, one control a line, for a failure's message.
    std::string described() const {
        std::string out;
        for (const Control& control : controls) {
            out += std::string(static_cast<std::size_t>(control.depth) * 2, ' ') + control.role + " \"" +
                   control.name + "\"";
            if (!control.text.empty() && control.text != control.name) {
                out += " text \"" + control.text + "\"";
            }
            if (!control.description.empty()) {
                out += " (" + control.description + ")";
            }
            out += " at " + std::to_string(control.x) + "," + std::to_string(control.y) + " " +
                   std::to_string(control.width) + "x" + std::to_string(control.height);
            if (!control.states.empty()) {
                out += " [" + control.states + "]";
            }
            out += '\n';
        }
        return out;
    }
};

// Letters compared without case.
inline std::string foldedCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A control whose name is exactly `name`, of `role` when one is given.
inline std::function<bool(const Control&)> named(std::string name, std::string role = {}) {
    return [name = std::move(name), role = std::move(role)](const Control& control) {
        return control.name == name && (role.empty() || control.role == role);
    };
}
// A control whose name or text holds `part` (letters compared without case), of `role` when given.
inline std::function<bool(const Control&)> showing(std::string part, std::string role = {}) {
    return [part = foldedCase(std::move(part)), role = std::move(role)](const Control& control) {
        return (role.empty() || control.role == role) &&
               (foldedCase(control.name).find(part) != std::string::npos ||
                foldedCase(control.text).find(part) != std::string::npos);
    };
}

class AccessibilityTree {
public:
    // The reader through the session bus at `busAddress`, started at the first reading.
    explicit AccessibilityTree(std::string busAddress) : busAddress_(std::move(busAddress)) { }

    // The tree as it shows now; empty (with a failure) when the reader cannot read it.
    ControlTree read() const {
        if (!reader_) {
            // A reader that ended answers a write with an error, not with the end of the test.
            std::signal(SIGPIPE, SIG_IGN);
            reader_ = std::make_unique<SpawnedChild>(
                OBRISK_ACCESSIBILITY_READER, std::vector<std::string>{},
                SpawnedChild::Options{.environment =
                                          std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + busAddress_},
                                      .input = true,
                                      .output = true});
            seen_.clear();
        }
        static constexpr std::string_view request = "read\n";
        if (::write(reader_->input(), request.data(), request.size()) !=
            static_cast<ssize_t>(request.size())) {
            ADD_FAILURE() << "the accessibility reader took no request";
            reader_.reset();
            return {};
        }
        // A reading is its count of controls, then a line for each; a loaded machine can take a
        // while over a large tree.
        auto readLine = [&](std::string& line) {
            if (!readUntil(reader_->output(), seen_, "\n", std::chrono::seconds(120))) {
                return false;
            }
            const std::size_t end = seen_.find('\n');
            line = seen_.substr(0, end);
            seen_.erase(0, end + 1);
            return true;
        };
        std::string header;
        if (!readLine(header) || header.empty() ||
            !std::all_of(header.begin(), header.end(), [](unsigned char c) { return std::isdigit(c); })) {
            ADD_FAILURE() << "the accessibility reader did not answer: " << header << seen_;
            reader_.reset();
            return {};
        }
        std::vector<std::string> lines(std::stoul(header));
        for (std::string& line : lines) {
            if (!readLine(line)) {
                ADD_FAILURE() << "the accessibility reader's reading ended early: " << seen_;
                reader_.reset();
                return {};
            }
        }
        ControlTree tree;
        std::vector<int> holders;
        for (const std::string& line : lines) {
            std::vector<std::string> fields;
            std::size_t from = 0;
            for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
                fields.push_back(line.substr(from, tab - from));
            }
            fields.push_back(line.substr(from));
            if (fields.size() != 10) {
                continue;
            }
            Control control;
            control.depth = std::stoi(fields[0]);
            control.role = fields[1];
            control.name = fields[2];
            control.x = std::stoi(fields[3]);
            control.y = std::stoi(fields[4]);
            control.width = std::stoi(fields[5]);
            control.height = std::stoi(fields[6]);
            control.states = fields[7];
            control.text = fields[8];
            control.description = fields[9];
            holders.resize(static_cast<std::size_t>(std::max(control.depth, 0)), -1);
            control.parent = holders.empty() ? -1 : holders.back();
            holders.push_back(static_cast<int>(tree.controls.size()));
            tree.controls.push_back(std::move(control));
        }
        last_ = tree;
        return tree;
    }

    // The first control that passes `test` now.
    std::optional<Control> find(const std::function<bool(const Control&)>& test) const {
        return read().find(test);
    }

    // Reads the tree until a control passes `test`, up to `limit`; the last reading is taken after
    // the limit, so a reading slowed by a loaded machine never hides what the window showed meanwhile.
    std::optional<Control> waitFor(const std::function<bool(const Control&)>& test,
                                   std::chrono::milliseconds limit) const {
        return waitForTree([&](const ControlTree& tree) { return tree.find(test); }, limit);
    }
    // The same for a whole reading: `look` answers something once the tree shows it.
    template <typename Look>
    auto waitForTree(Look look, std::chrono::milliseconds limit) const -> decltype(look(ControlTree{})) {
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            if (auto found = look(read())) {
                return found;
            }
            if (taken > end) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Whether no control passes `test` within `limit`.
    bool waitUntilGone(const std::function<bool(const Control&)>& test,
                       std::chrono::milliseconds limit) const {
        return waitForTree([&](const ControlTree& tree) { return !tree.find(test); }, limit);
    }

    // The last reading written out, for a failure's message.
    std::string lastRead() const { return last_.described(); }

private:
    std::string busAddress_;
    mutable std::unique_ptr<SpawnedChild> reader_;
    mutable std::string seen_;
    mutable ControlTree last_;
};

} // namespace obrisk::testing
