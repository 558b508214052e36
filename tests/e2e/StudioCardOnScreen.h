#pragma once

// The Studio card beside the phone as a person works it, found through the app's accessibility tree:
// the card's own buttons (not the phone's toolbar under the picture, which has a Record and a
// Screenshot of its own), the clip editor's controls in the editor's window, and what the card leaves
// in the person's folders.
//
//   testing::StudioCardOnScreen studio{screen};
//   std::optional<testing::Control> record = studio.button("Record", 30s);
//   controls.waitForTree(studio.inEditor(testing::named("Trim")), 60s);
//   std::optional<fs::path> clip = testing::StudioCardOnScreen::firstFile(movies, ".mov");

#include "AgentHome.h"
#include "ControlPresses.h"
#include "Runtime/JSONValue.h"
#include "XvfbScreen.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk::testing {

struct StudioCardOnScreen {
    using Look = std::function<std::optional<Control>(const ControlTree&)>;

    const XvfbScreen& screen;

    // The card's button `name`: one of the panel that holds the card's tabs, once enabled and standing
    // still (the still's preview grows the card).
    std::optional<Control> button(const std::string& name, std::chrono::milliseconds limit) const {
        return waitForSteadyLook(
            screen.controls(),
            [&](const ControlTree& tree) -> std::optional<Control> {
                const int tabs = tree.indexOf(named("Tool", "filler"));
                if (tabs < 0) {
                    return std::nullopt;
                }
                return tree.find(
                    [&](const Control& control) {
                        return control.name == name && control.role == "push button";
                    },
                    tree.controls[static_cast<std::size_t>(tabs)].parent);
            },
            limit);
    }

    // The clip editor is a window of its own: what `test` finds there only (the card has a store size
    // menu too).
    static Look inEditor(const std::function<bool(const Control&)>& test) {
        return [test](const ControlTree& tree) -> std::optional<Control> {
            int window = tree.indexOf(named("Reframe", "label"));
            while (window >= 0 && tree.controls[static_cast<std::size_t>(window)].depth > 2) {
                window = tree.controls[static_cast<std::size_t>(window)].parent;
            }
            return window < 0 ? std::nullopt : tree.find(test, window);
        };
    }

    // The first file in `folder` with `extension`; nothing while there is none.
    static std::optional<std::filesystem::path> firstFile(const std::filesystem::path& folder,
                                                          const std::string& extension) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == extension) {
                return entry.path();
            }
        }
        return std::nullopt;
    }

    // The pictures of the store set saved into `pictures` (they are named "App Store …").
    static std::vector<std::filesystem::path> storeSetFiles(const std::filesystem::path& pictures) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pictures, error)) {
            if (entry.path().filename().string().starts_with("App Store ")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // The sizes of the store set saved into `pictures`, sorted.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>>
    storeSet(const std::filesystem::path& pictures) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        for (const std::filesystem::path& file : storeSetFiles(pictures)) {
            sizes.push_back(pngSize(file));
        }
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }

    // The top-left pixel of the picture at `file` as blue, green, red and alpha; nothing when the
    // file is no picture (yet).
    static std::optional<std::array<std::uint8_t, 4>> cornerOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::optional<BGRAImage> picture = ImageDecoder::decode(bytes);
        if (!picture || picture->pixels.size() < 4) {
            return std::nullopt;
        }
        return std::array<std::uint8_t, 4>{picture->pixels[0], picture->pixels[1], picture->pixels[2],
                                           picture->pixels[3]};
    }

    // The clip project saved among the captures in `captures` (the last one read); nothing when none
    // reads as JSON.
    static std::optional<JSONValue> savedProject(const std::filesystem::path& captures) {
        std::optional<JSONValue> project;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(captures, error)) {
            std::ifstream file(entry.path() / "project.json");
            std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            try {
                project = JSONValue::parse(text);
            } catch (...) { }
        }
        return project;
    }
};

} // namespace obrisk::testing
