// Reads what the window app shows through its accessibility tree (AT-SPI), the way desktop test tools
// and screen readers on Linux do, for the window roads: which controls stand where, with their roles,
// names, states and texts. A process of its own beside the test, started on the session bus of
// the test's X server (DBUS_SESSION_BUS_ADDRESS), so that the test never changes its own environment.
//
// Standard input, repeated until it ends: a line "read".
// Standard output, for each: a line with the number of controls that show on the screen, then one
// line per control, in the tree's order (a control before what it holds). A control's line holds
// tab-separated fields:
//   <depth> <role> <name> <x> <y> <width> <height> <states> <text> <description>
// where x, y, width and height are screen pixels, states a comma-separated list of the AT-SPI state
// names that matter to a person (focused, checked, selected, pressed, expanded, editable, enabled,
// sensitive, focusable, checkable, and active for the window that has the keyboard) and text the
// control's own text (a field's contents), cut at 400 characters, and description what a screen reader
// tells beside the name (a hint, a running time). Tabs and line ends in names, texts and descriptions
// are written as spaces. A pop-up the app shows (a context menu, a pop-over panel) follows the app's
// windows, one level under the app as they are.

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string flattened(const char* text, std::size_t most = 400) {
    std::string out = text ? text : "";
    if (out.size() > most) {
        out.resize(most);
    }
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

// The error a call left, cleared; true when there was one.
bool failed(GError*& error) {
    if (!error) {
        return false;
    }
    g_clear_error(&error);
    return true;
}

struct Reader {
    std::string lines;
    std::size_t count = 0;
    std::set<AtspiAccessible*> walked;

    void walk(AtspiAccessible* node, int depth) {
        GError* error = nullptr;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        // Applications carry no showing state of their own; their windows do.
        const AtspiRole role = atspi_accessible_get_role(node, &error);
        if (failed(error) ||
            (!showing && role != ATSPI_ROLE_APPLICATION && role != ATSPI_ROLE_DESKTOP_FRAME)) {
            if (states) {
                g_object_unref(states);
            }
            return;
        }
        if (role != ATSPI_ROLE_DESKTOP_FRAME) {
            line(node, depth, role, states);
        }
        walked.insert(node);
        if (states) {
            g_object_unref(states);
        }
        const gint children = atspi_accessible_get_child_count(node, &error);
        if (failed(error)) {
            return;
        }
        for (gint index = 0; index < children; ++index) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, index, &error);
            if (failed(error) || !child) {
                continue;
            }
            walk(child, depth + 1);
            g_object_unref(child);
        }
    }

    void line(AtspiAccessible* node, int depth, AtspiRole role, AtspiStateSet* states) {
        GError* error = nullptr;
        gchar* roleName = atspi_role_get_name(role);
        gchar* name = atspi_accessible_get_name(node, &error);
        failed(error);
        gchar* description = atspi_accessible_get_description(node, &error);
        failed(error);
        int x = 0, y = 0, width = 0, height = 0;
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
            if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
                x = box->x;
                y = box->y;
                width = box->width;
                height = box->height;
                g_free(box);
            }
            failed(error);
            g_object_unref(component);
        }
        std::string stateNames;
        static const std::pair<AtspiStateType, const char*> named[] = {
            {ATSPI_STATE_FOCUSED, "focused"},     {ATSPI_STATE_CHECKED, "checked"},
            {ATSPI_STATE_SELECTED, "selected"},   {ATSPI_STATE_PRESSED, "pressed"},
            {ATSPI_STATE_EXPANDED, "expanded"},   {ATSPI_STATE_EDITABLE, "editable"},
            {ATSPI_STATE_ENABLED, "enabled"},     {ATSPI_STATE_SENSITIVE, "sensitive"},
            {ATSPI_STATE_FOCUSABLE, "focusable"}, {ATSPI_STATE_CHECKABLE, "checkable"},
            {ATSPI_STATE_ACTIVE, "active"}};
        for (const auto& [state, word] : named) {
            if (states && atspi_state_set_contains(states, state)) {
                stateNames += (stateNames.empty() ? "" : ",") + std::string(word);
            }
        }
        std::string text;
        if (AtspiText* content = atspi_accessible_get_text_iface(node)) {
            const gint count = atspi_text_get_character_count(content, &error);
            if (!failed(error) && count > 0) {
                gchar* words = atspi_text_get_text(content, 0, count < 400 ? count : 400, &error);
                if (!failed(error)) {
                    text = flattened(words);
                }
                g_free(words);
            }
            g_object_unref(content);
        }
        lines += std::to_string(depth) + '\t' + flattened(roleName) + '\t' + flattened(name) + '\t' +
                 std::to_string(x) + '\t' + std::to_string(y) + '\t' + std::to_string(width) + '\t' +
                 std::to_string(height) + '\t' + stateNames + '\t' + text + '\t' + flattened(description) +
                 '\n';
        ++count;
        g_free(roleName);
        g_free(name);
        g_free(description);
    }
};

// What showed without being among its parent's children, as the app announced it: Qt leaves its
// pop-ups (a context menu opened with exec, a pop-over panel) out of the application's children, and a
// screen reader learns of them only as they show. Each holds a reference until it hides.
std::vector<AtspiAccessible*> announced;

// The announcements not taken in yet, each with a reference. The listener runs inside any call to the
// app too (the library dispatches what arrives while it waits for an answer), so it only files them
// here: changing `announced` there would pull it from under a walk through it.
struct Arrival {
    AtspiAccessible* source;
    bool shown;
};
std::vector<Arrival> arrivals;

void showingChanged(AtspiEvent* event, void*) {
    if (event->source) {
        arrivals.push_back({static_cast<AtspiAccessible*>(g_object_ref(event->source)), event->detail1 != 0});
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event); // the event is handed over
}

void takeArrivals() {
    std::vector<Arrival> taken;
    taken.swap(arrivals);
    for (const auto& [source, shown] : taken) {
        const auto known = std::find(announced.begin(), announced.end(), source);
        if (shown && known == announced.end()) {
            announced.push_back(source); // with the arrival's reference
            continue;
        }
        if (!shown && known != announced.end()) {
            g_object_unref(*known);
            announced.erase(known);
        }
        g_object_unref(source);
    }
}

// After the walk from the desktop, the pop-ups it did not reach: for each announced control not
// walked, the highest of its holders that was not walked either (the pop-up itself, for a control
// shown in it), read as a window of the app when it is one. An announced control the walk reached
// needs no reference any more.
void readPopups(Reader& reader) {
    takeArrivals();
    std::vector<AtspiAccessible*> popups;
    std::vector<AtspiAccessible*> holders;
    for (auto at = announced.begin(); at != announced.end();) {
        if (reader.walked.contains(*at)) {
            g_object_unref(*at);
            at = announced.erase(at);
            continue;
        }
        AtspiAccessible* top = *at++;
        for (;;) {
            GError* error = nullptr;
            AtspiAccessible* holder = atspi_accessible_get_parent(top, &error);
            if (failed(error) || !holder) {
                break;
            }
            holders.push_back(holder);
            const AtspiRole role = atspi_accessible_get_role(holder, &error);
            if (failed(error) || role == ATSPI_ROLE_APPLICATION || reader.walked.contains(holder)) {
                break;
            }
            top = holder;
        }
        if (std::find(popups.begin(), popups.end(), top) == popups.end()) {
            popups.push_back(top);
        }
    }
    // Only a window counts: Qt has every pop-up that shows take the active state, and no control in a
    // window (the viewport a list draws its rows in is announced, and left out of the list's children
    // too).
    for (AtspiAccessible* popup : popups) {
        AtspiStateSet* states = atspi_accessible_get_state_set(popup);
        if (states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE) &&
            !reader.walked.contains(popup)) {
            reader.walk(popup, 2);
        }
        if (states) {
            g_object_unref(states);
        }
    }
    for (AtspiAccessible* holder : holders) {
        g_object_unref(holder);
    }
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    if (atspi_init() < 0) {
        std::cerr << "accessibility reader: the accessibility bus cannot be reached\n";
        return 2;
    }
    // A busy app may take a while to answer; a call past this fails, and the next reading tries again.
    atspi_set_timeout(20'000, 60'000);
    AtspiEventListener* listener = atspi_event_listener_new(showingChanged, nullptr, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, "object:state-changed:showing", &error)) {
        std::cerr << "accessibility reader: pop-ups cannot be followed: " << (error ? error->message : "")
                  << '\n';
        g_clear_error(&error);
    }
    std::string request;
    while (std::getline(std::cin, request)) {
        if (request != "read") {
            std::cerr << "accessibility reader: \"" << request << "\" is no request\n";
            return 2;
        }
        // What the app announced since the last reading is taken in, and nothing is answered from
        // what was read before: each reading asks the app afresh.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        takeArrivals();
        AtspiAccessible* desktop = atspi_get_desktop(0);
        atspi_accessible_clear_cache(desktop);
        Reader reader;
        reader.walk(desktop, 0);
        g_object_unref(desktop);
        readPopups(reader);
        std::cout << reader.count << '\n' << reader.lines << std::flush;
    }
    return 0;
}
