/*
 * Builds an app's page from a description held in the state: each item of kind text, button,
 * field, switch or list becomes a node, placed downwards with a running y, and an item of another
 * kind is skipped. An app with no scene gets its display name and a greeting. Items affect each
 * other through the shared texts: a button writes under another item's key and calls changed, and
 * the next build shows the result. Keys include the bundle ID, so two apps can use the same item
 * ids.
 */
#include "PhoneScreens.h"

#include "PhoneControls.h"

#include <QPainterPath>

namespace obrisk::testbed {

PhoneNode phoneSceneScreen(PhoneState& s, const PhoneRect& content, const std::string& bundleID) {
    PhoneStyle look = s.style();
    PhoneRect bounds = s.bounds();
    double inset = phoneSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    // Dereferenced only when the app has no scene, so a bundle ID without a scene must belong to a
    // known app.
    auto appInfo = s.apps.find(bundleID);
    PhoneNode screen = phoneGroup("scene", content);
    auto found = s.apps.scenes.find(bundleID);
    double y = content.y + phoneNavHeight;
    screen.add(phoneLargeTitle("scene.title", inset - 16, y - 8, width + 32,
                               found == s.apps.scenes.end() ? appInfo->displayName : found->second.title,
                               look));
    y += phoneLargeTitleHeight;
    if (found == s.apps.scenes.end()) {
        PhoneNode hello =
            phoneText("scene.hello", {inset, y, width, 30}, "Hello from " + appInfo->displayName);
        hello.paint = phoneTextPaint(look.font(17), look.secondaryText(), Qt::AlignCenter);
        screen.add(std::move(hello));
    } else {
        for (const auto& item : found->second.items) {
            // The key ties an item to its stored text, switch position or scroll offset across
            // rebuilds, so it must not change between them. Item "ok" of app "demo" gets
            // "scene.demo.ok". An item with no id uses its text, so two such items with the same
            // text share one key and one stored value.
            std::string key = "scene." + bundleID + "." + (item.id.empty() ? item.text : item.id);
            if (item.kind == "text") {
                // A text stored under this key, for instance by a button, wins over the item's
                // own, which is only the starting value.
                std::string shown = s.contents.texts.contains(key) ? s.contents.texts[key] : item.text;
                PhoneNode label = phoneText(key, {inset, y, width, 28}, shown);
                if (!item.id.empty()) {
                    label.identifier = item.id;
                }
                label.paint = phoneTextPaint(look.font(17), look.text());
                screen.add(std::move(label));
                y += 36;
            } else if (item.kind == "button") {
                bool pressed = s.touch.pressedKey == key;
                // Spelled just as the target item spells its own key, so the target is named by
                // its id, or by its text if it has none. An empty target means the button sets
                // nothing.
                std::string target = item.setTarget.empty() ? "" : "scene." + bundleID + "." + item.setTarget;
                // The item, target and bundle ID are copied into the callback, because a tap comes
                // after this loop has ended.
                PhoneNode button =
                    phoneButton(key, {inset, y, width, 48}, item.text, [&s, item, target, bundleID] {
                        if (!target.empty()) {
                            s.contents.texts[target] = item.setText;
                        }
                        if (!item.logLine.empty()) {
                            s.log(bundleID, item.logLine);
                        }
                        if (item.alert) {
                            s.showAlert(*item.alert);
                        }
                        // Called once the new text is stored, so that whatever is built in
                        // response shows it.
                        s.changed();
                    });
                if (!item.id.empty()) {
                    button.identifier = item.id;
                }
                button.paint = [look, pressed](QPainter& painter, const PhoneNode& self) {
                    QPainterPath path;
                    path.addRoundedRect(phoneQRect(self.frame), 12, 12);
                    painter.fillPath(path, pressed ? look.tint().darker(125) : look.tint());
                    phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                                  look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
                };
                screen.add(std::move(button));
                y += 60;
            } else if (item.kind == "field") {
                PhoneNode field = phoneTextField(s, key, {inset, y, width, 48}, item.text, false);
                if (!item.id.empty()) {
                    field.identifier = item.id;
                }
                screen.add(std::move(field));
                y += 60;
            } else if (item.kind == "switch") {
                // Stores the starting position only once; later builds find the key and keep what
                // was chosen since. It comes before phoneSwitchRow, which is handed the key but
                // not the starting position.
                if (!s.contents.switches.contains(key)) {
                    s.contents.switches[key] = item.on;
                }
                PhoneNode card = phoneSectionCard(key + ".card", {inset, y, width, phoneRowHeight}, look);
                PhoneNode row = phoneSwitchRow(s, key, {inset, y, width, phoneRowHeight}, item.text);
                if (!item.id.empty()) {
                    // The identifier goes on the row's last child, not on the row, so
                    // phoneSwitchRow must add at least one child and put the one to be identified
                    // last.
                    row.children.back().identifier = item.id;
                }
                card.add(std::move(row));
                screen.add(std::move(card));
                y += phoneRowHeight + 12;
            } else if (item.kind == "list") {
                double rowHeight = 44;
                PhoneRect frame{content.x, y, content.width, content.y + content.height - y};
                int count = item.count;
                std::string title = item.text.empty() ? "Row {n}" : item.text;
                PhoneNode list =
                    phoneScroller(s, key, frame, count * rowHeight, [&](PhoneNode& into, double top) {
                        PhoneNode table = phoneGroup(key + ".table", {inset, top, width, count * rowHeight});
                        table.accessible = true;
                        table.automation = PhoneRole::table;
                        table.className = "UITableView";
                        if (!item.id.empty()) {
                            table.identifier = item.id;
                        }
                        for (int i = 1; i <= count; ++i) {
                            std::string text = title;
                            // Only the first {n} is replaced: "Row {n}" gives "Row 1", "Row 2" and
                            // so on. A title without it is the same on every row.
                            if (auto at = text.find("{n}"); at != std::string::npos) {
                                text.replace(at, 3, std::to_string(i));
                            }
                            double rowTop = top + (i - 1) * rowHeight;
                            // Touching the edge counts as in view: with a frame that starts at
                            // 200, a 44 point row at 156 ends at 200 and is painted, while one at
                            // 155 is not. Rows out of view stay in the tree without the paint
                            // functions set below.
                            bool visible = rowTop + rowHeight >= frame.y && rowTop <= frame.y + frame.height;
                            PhoneNode row = phoneGroup(key + ".row." + std::to_string(i),
                                                       {inset, rowTop, width, rowHeight});
                            row.accessible = true;
                            row.automation = PhoneRole::cell;
                            row.className = "UITableViewCell";
                            PhoneNode label = phoneText(key + ".row." + std::to_string(i) + ".label",
                                                        {inset, rowTop, width, rowHeight}, text);
                            if (visible) {
                                row.paint = phoneSeparatorPaint(look, 0);
                                label.paint = phoneTextPaint(look.font(17), look.text());
                            }
                            row.add(std::move(label));
                            table.add(std::move(row));
                        }
                        into.add(std::move(table));
                    });
                screen.add(std::move(list));
                // A list takes all the height that is left, so it belongs last in a scene; any
                // item after it would start at the bottom edge.
                y = content.y + content.height;
            }
        }
    }
    // Added last, so the bar is drawn over the items.
    screen.add(phoneNavigationBar(s, bounds, "", ""));
    return screen;
}

} // namespace obrisk::testbed
