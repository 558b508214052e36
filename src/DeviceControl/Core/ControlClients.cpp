#include "DeviceControl/Core/ControlClients.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ScreenText.h"

#include <algorithm>
#include <filesystem>

namespace obrisk {

namespace {

constexpr std::size_t maxLabelCharacters = 80;

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) {
        return 4;
    }
    if (lead >= 0xe0) {
        return lead < 0xf0 ? 3 : 1;
    }
    if (lead >= 0xc0) {
        return 2;
    }
    return 1;
}

// Code point of a well-formed sequence, or -1.
long codePoint(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
    case 1:
        return byte(0) < 0x80 ? byte(0) : -1;
    case 2:
        return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    case 3:
        return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
               (byte(3) & 0x3f);
    }
}

// Characters that would let a name rewrite how the prompt reads: C0 and C1 controls, DEL, and the
// bidirectional overrides and isolates that reorder the text around them.
bool isHidden(long point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x200e || point == 0x200f;
}

} // namespace

// The name an agent gives itself, as shown to the person: without control characters, at most 80
// characters as a person counts them (a letter with its accents, a flag, a family emoji is one).
// (The reader has already checked that the text is valid UTF-8.)
std::string controlClientName(std::string_view given) {
    std::string visible;
    for (std::size_t i = 0; i < given.size();) {
        std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(given[i])), given.size() - i);
        std::string_view sequence = given.substr(i, length);
        i += length;
        long point = codePoint(sequence);
        if (point >= 0 && !isHidden(point)) {
            visible.append(sequence);
        }
    }
    auto characters = screentext::graphemes(visible);
    if (characters.size() <= maxLabelCharacters) {
        return visible;
    }
    const auto& last = characters[maxLabelCharacters - 1];
    return visible.substr(0, static_cast<std::size_t>(last.data() + last.size() - visible.data()));
}

ControlClientID ControlClients::add(std::optional<ControlPeer> peer) {
    ControlClientID id = next_++;
    clients_[id] = Client{"An agent", std::move(peer)};
    return id;
}

void ControlClients::remove(ControlClientID client) {
    clients_.erase(client);
    selected_.erase(client);
}

std::string quotedClientName(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::string ControlClients::label(ControlClientID client) const {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return "An agent";
    }
    const Client& known = found->second;
    if (!known.peer) {
        return known.name;
    }
    // A name the agent chose is quoted, so it cannot pass itself off as the process beside it. The
    // program is named by its file, as the person knows it; the process id tells it apart.
    std::string label = known.named ? quotedClientName(known.name) : known.name;
    label += " (";
    if (std::string program = std::filesystem::path(known.peer->executable).filename().string();
        !program.empty()) {
        label += program + ", ";
    }
    return label + "pid " + std::to_string(known.peer->pid) + ")";
}

std::string ControlClients::shownName(ControlClientID client) const {
    auto found = clients_.find(client);
    return found == clients_.end() ? "An agent" : found->second.name;
}

void ControlClients::name(ControlClientID client, std::string_view given) {
    std::string name = controlClientName(given);
    auto known = clients_.find(client);
    if (!name.empty() && known != clients_.end()) {
        known->second.name = std::move(name);
        known->second.named = true;
    }
}

const std::string* ControlClients::selected(ControlClientID client) const {
    auto found = selected_.find(client);
    return found == selected_.end() ? nullptr : &found->second;
}

void ControlClients::select(ControlClientID client, std::string device) {
    selected_[client] = std::move(device);
}

void ControlClients::forgetSelection(const std::string& device) {
    std::erase_if(selected_, [&](const auto& entry) { return entry.second == device; });
}

ControlClients::HelpRequest ControlClients::askForHelp(ControlClientID client) {
    std::size_t& waiting = helpRequests_[client];
    if (waiting >= maxHelpRequests) {
        throw ControlError::busy("This agent already has " + std::to_string(maxHelpRequests) +
                                 " requests for the person's help waiting. Wait for an answer first.");
    }
    ++waiting;
    return HelpRequest(*this, client);
}

ControlClients::HelpRequest::~HelpRequest() {
    if (!clients_) {
        return;
    }
    auto found = clients_->helpRequests_.find(client_);
    if (found != clients_->helpRequests_.end() && --found->second == 0) {
        clients_->helpRequests_.erase(found);
    }
}

} // namespace obrisk
