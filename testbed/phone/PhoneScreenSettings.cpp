/*
 * Builds the element tree of the settings screen for the page name that `s.apps.page()` returns. A
 * table of sections and rows is filled in for that page first; its size gives the scroll height,
 * and the fill callback then turns the same table into headers, cards and rows. Taps do not edit
 * the tree: they change the state behind `s` or push another page name. The closures stay behind
 * in the returned tree, so they hold copies of locals and refer to `s` alone by reference.
 */
#include "PhoneScreens.h"

#include "PhoneControls.h"

#include <algorithm>

namespace obrisk::testbed {

PhoneNode phoneSettingsScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    std::string current = s.apps.page();
    PhoneRect bounds = s.bounds();
    double inset = phoneSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("settings", content);
    std::string title = current == "root"        ? "Settings"
                        : current == "wifi"      ? "Wi-Fi"
                        : current == "bluetooth" ? "Bluetooth"
                        : current == "general"   ? "General"
                                                 : "Display & Brightness";
    PhoneRect listFrame{content.x, content.y + phoneNavHeight, content.width,
                        content.height - phoneNavHeight};
    // The row height follows the font scale between a floor and a ceiling. At a scale of 1.0 the
    // factor 0.9 asks for less than `phoneRowHeight`, so the max restores the full height; growth
    // starts above a scale of about 1.11 and stops at 1.8 times the base once the scale reaches
    // 2.0.
    double rowHeight = std::max(phoneRowHeight, phoneRowHeight * std::min(look.fontScale, 2.0) * 0.9);

    // Sections: rows of (key, kind, label, value, page).
    struct Row {
        std::string key, kind, label, value, target;
    };
    std::vector<std::vector<Row>> sections;
    // Runs parallel to `sections`: the loops below index both with the same number, so a branch
    // that adds a section has to add a header too. An empty header stands for a plain gap of 20
    // instead of a heading 44 high.
    std::vector<std::string> headers;
    if (current == "root") {
        sections = {{{"settings.airplane", "switch", "Airplane Mode", "", ""},
                     {"settings.row.wifi", "page", "Wi-Fi",
                      s.contents.switches["settings.wifi"] ? "Obrisk" : "Off", "wifi"},
                     {"settings.row.bluetooth", "page", "Bluetooth",
                      s.contents.switches["settings.bluetooth"] ? "On" : "Off", "bluetooth"}},
                    {{"settings.row.general", "page", "General", "", "general"},
                     {"settings.row.display", "page", "Display & Brightness", "", "display"}}};
        headers = {"", ""};
    } else if (current == "wifi") {
        sections = {{{"settings.wifi", "switch", "Wi-Fi", "", ""}}};
        headers = {""};
        if (s.contents.switches["settings.wifi"]) {
            sections.push_back({{"settings.network.obrisk", "value", "Obrisk", "Connected", ""},
                                {"settings.network.guest", "value", "Guest", "", ""}});
            headers.push_back("NETWORKS");
        }
    } else if (current == "bluetooth") {
        sections = {{{"settings.bluetooth", "switch", "Bluetooth", "", ""}}};
        headers = {""};
    } else if (current == "general") {
        sections = {{{"settings.about.name", "value", "Name", s.config.deviceName, ""},
                     {"settings.about.version", "value", "Software Version", "18.2", ""},
                     {"settings.about.model", "value", "Model Name", "Testbed Phone", ""},
                     {"settings.about.apps", "value", "Applications",
                      std::to_string(s.apps.builtIns.size() + s.apps.installed.size()), ""}}};
        headers = {"ABOUT"};
    } else {
        sections = {
            {{"settings.dark", "switch", "Dark Mode", "", ""}},
            {{"settings.textSize", "value", "Text Size", phoneCategoryName(s.device.contentSize), ""}}};
        headers = {"APPEARANCE", "TEXT"};
    }

    // This sum has to match the steps the fill callback takes with `y`, or the scroll range ends
    // too early or too late. The Wi-Fi page with its switch on comes to 12 + (20 + 1 row) + (44 +
    // 2 rows) + 24, which is 100 plus three rows.
    double height = current == "root" ? phoneLargeTitleHeight : 12;
    for (std::size_t section = 0; section < sections.size(); ++section) {
        height +=
            (headers[section].empty() ? 20 : 44) + static_cast<double>(sections[section].size()) * rowHeight;
    }
    if (current == "bluetooth") {
        height += 60;
    }
    height += 24;

    PhoneNode list =
        phoneScroller(s, "settings.list." + current, listFrame, height, [&](PhoneNode& into, double top) {
            double y = top;
            if (current == "root") {
                into.add(phoneLargeTitle("settings.title", content.x + inset - 16, y, width + 32, "Settings",
                                         look));
                y += phoneLargeTitleHeight;
            } else {
                y += 12;
            }
            for (std::size_t section = 0; section < sections.size(); ++section) {
                if (headers[section].empty()) {
                    y += 20;
                } else {
                    PhoneNode header = phoneText("settings.header." + std::to_string(section),
                                                 {inset + 16, y + 18, width - 32, 20}, headers[section]);
                    header.traits |= PhoneTrait::header;
                    header.paint =
                        phoneTextPaint(look.font(13), look.secondaryText(), Qt::AlignLeft | Qt::AlignBottom);
                    into.add(std::move(header));
                    y += 44;
                }
                double sectionHeight = static_cast<double>(sections[section].size()) * rowHeight;
                PhoneNode card = phoneSectionCard("settings.section." + std::to_string(section),
                                                  {inset, y, width, sectionHeight}, look);
                card.clip = true;
                for (std::size_t r = 0; r < sections[section].size(); ++r) {
                    const Row& row = sections[section][r];
                    // Row frames use the same coordinates as the card, not offsets inside it: with
                    // rows 48 high, row index 2 of a card at y 200 sits at 296.
                    PhoneRect frame{inset, y + static_cast<double>(r) * rowHeight, width, rowHeight};
                    PhoneNode built;
                    if (row.kind == "switch") {
                        std::function<void(bool)> onChange;
                        if (row.key == "settings.dark") {
                            // `s` is held by reference, so it has to outlive the tree. The dark
                            // switch is the one row here that needs extra work, because it must
                            // also set the device's appearance; the others pass an empty
                            // `onChange`.
                            onChange = [&s](bool on) {
                                s.device.appearance = on ? PhoneAppearance::dark : PhoneAppearance::light;
                                s.changed();
                            };
                        }
                        built = phoneSwitchRow(s, row.key, frame, row.label, onChange);
                    } else if (row.kind == "page") {
                        // The copy is needed because `row` points into `sections`, a local that is
                        // gone by the time the row is tapped.
                        std::string target = row.target;
                        built = phoneChevronRow(s, row.key, frame, row.label, row.value,
                                                [&s, target] { s.push(target); });
                    } else {
                        built = phoneValueRow(row.key, frame, row.label, row.value, look);
                    }
                    // The line between rows is added by wrapping the row's own paint, and the last
                    // row of a card goes without one. The test of `ownPaint` matters because
                    // calling an empty std::function throws.
                    if (r + 1 < sections[section].size()) {
                        auto ownPaint = built.paint;
                        auto separator = phoneSeparatorPaint(look, 16);
                        built.paint = [ownPaint, separator](QPainter& painter, const PhoneNode& self) {
                            if (ownPaint) {
                                ownPaint(painter, self);
                            }
                            separator(painter, self);
                        };
                    }
                    card.add(std::move(built));
                }
                into.add(std::move(card));
                y += sectionHeight;
            }
            if (current == "bluetooth") {
                PhoneNode note = phoneText("settings.bluetooth.note", {inset + 16, y + 8, width - 32, 44},
                                           s.contents.switches["settings.bluetooth"]
                                               ? "Now discoverable as “" + s.config.deviceName + "”."
                                               : "Bluetooth is off.");
                note.paint = phoneWrappedPaint(look.font(13), look.secondaryText());
                into.add(std::move(note));
            }
        });
    screen.add(std::move(list));
    PhoneNode bar =
        phoneNavigationBar(s, bounds, current == "root" ? "" : title, current == "root" ? "" : "Settings");
    if (current == "root" && s.apps.scrolledPast("settings.list.root", phoneLargeTitleHeight - 8)) {
        phoneInlineTitle(bar, bounds, "Settings", look);
    }
    screen.add(std::move(bar));
    return screen;
}

} // namespace obrisk::testbed
