// Reads what the window app shows through its accessibility tree (AT-SPI), the way desktop test tools
// and screen readers on Linux do, for the window roads: which controls stand where, with their roles,
// names, states and texts. A process of its own beside the test, started on the session bus of
// the test's X server (DBUS_SESSION_BUS_ADDRESS), so that the test never changes its own environment.
//
// Standard input, repeated until it ends: a line "read".
// Standard output, for each: a line with the number of controls that show on the screen, then one
// line per control, in the tree's order (a control before what it holds). A control's line holds
// tab-separated fields:
//   <depth> <role> <name> <x> <y> <width> <height> <states> <text>
// where x, y, width and height are screen pixels, states a comma-separated list of the AT-SPI state
// names that matter to a person (focused, checked, selected, pressed, expanded, editable, enabled,
// sensitive, focusable, checkable) and text the control's own text (a field's contents), cut at 400
// characters. Tabs and line ends in names and texts are written as spaces.

#include <atspi/atspi.h>

#include <cstdio>
#include <iostream>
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
            {ATSPI_STATE_FOCUSABLE, "focusable"}, {ATSPI_STATE_CHECKABLE, "checkable"}};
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
                 std::to_string(height) + '\t' + stateNames + '\t' + text + '\n';
        ++count;
        g_free(roleName);
        g_free(name);
    }
};

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    if (atspi_init() < 0) {
        std::cerr << "accessibility reader: the accessibility bus cannot be reached\n";
        return 2;
    }
    // A busy app may take a while to answer; a call past this fails, and the next reading tries again.
    atspi_set_timeout(20'000, 60'000);
    std::string request;
    while (std::getline(std::cin, request)) {
        if (request != "read") {
            std::cerr << "accessibility reader: \"" << request << "\" is no request\n";
            return 2;
        }
        // What the app announced since the last reading is taken in, and nothing is answered from
        // what was read before: each reading asks the app afresh.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        AtspiAccessible* desktop = atspi_get_desktop(0);
        atspi_accessible_clear_cache(desktop);
        Reader reader;
        reader.walk(desktop, 0);
        g_object_unref(desktop);
        std::cout << reader.count << '\n' << reader.lines << std::flush;
    }
    return 0;
}
