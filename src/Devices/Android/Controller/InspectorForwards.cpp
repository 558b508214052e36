#include "Devices/Android/Controller/InspectorForwards.h"

#include "Runtime/FileLock.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <signal.h>

namespace obrisk {

namespace inspectorForwardsDetail {

// The lock every process takes to change a record: a change reads the file and writes it whole,
// and a window app and a headless one share the folder. Every '%' in a record's name begins a
// two-digit escape, so no record can have this name.
constexpr const char* lockName = "%lock";

template <class Number>
bool readNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "<pid> <port> <socket>" a line; lines that do not read are dropped.
std::vector<InspectorForwards::Entry> parse(std::string_view text) {
    std::vector<InspectorForwards::Entry> entries;
    for (std::string_view line : text::nonEmptyPieces(text, '\n')) {
        const std::vector<std::string_view> fields = text::words(line);
        InspectorForwards::Entry entry;
        if (fields.size() == 3 && readNumber(fields[0], entry.process) && entry.process > 0 &&
            readNumber(fields[1], entry.port) && entry.port > 0) {
            entry.socket = std::string(fields[2]);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<InspectorForwards::Entry> read(const std::filesystem::path& file) {
    try {
        std::optional<std::string> text = readWholeFile(file);
        return text ? parse(*text) : std::vector<InspectorForwards::Entry>{};
    } catch (const std::exception&) {
        return {};
    }
}

bool runs(pid_t process) {
    return ::kill(process, 0) == 0 || errno == EPERM;
}

} // namespace inspectorForwardsDetail

namespace ifd = inspectorForwardsDetail;

InspectorForwards::InspectorForwards(std::filesystem::path folder) : folder_(std::move(folder)) { }

InspectorForwards& InspectorForwards::shared() {
    static InspectorForwards forwards(Paths::process().applicationSupport() / "InspectorForwards");
    return forwards;
}

std::filesystem::path InspectorForwards::file(const std::string& serial) const {
    // A serial may hold characters a file name cannot ("host:port" of a phone on Wi-Fi is fine; a
    // slash is not): every byte outside a safe set is written in hex.
    std::string name;
    for (unsigned char c : serial) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') {
            name += static_cast<char>(c);
        } else {
            name += "%" + text::hex(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
    return folder_ / name;
}

// A record is replaced whole in one rename, so a reader needs no lock.
std::vector<InspectorForwards::Entry> InspectorForwards::entries(const std::string& serial) const {
    return ifd::read(file(serial));
}

std::vector<InspectorForwards::Entry> InspectorForwards::leftovers(const std::string& serial) const {
    std::vector<Entry> gone;
    for (Entry& entry : entries(serial)) {
        if (!ifd::runs(entry.process)) {
            gone.push_back(std::move(entry));
        }
    }
    return gone;
}

void InspectorForwards::write(const std::string& serial, const std::vector<Entry>& entries) const {
    std::string text;
    for (const Entry& entry : entries) {
        text += std::to_string(entry.process) + " " + std::to_string(entry.port) + " " + entry.socket + "\n";
    }
    if (entries.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file(serial), ignored);
        return;
    }
    writeFileAtomically(file(serial), text);
}

void InspectorForwards::change(const std::string& serial,
                               const std::function<bool(std::vector<Entry>&)>& edit) const {
    try {
        ensureFolder(folder_, 0700);
        FileLock held(folder_ / ifd::lockName);
        std::vector<Entry> kept = ifd::read(file(serial));
        if (edit(kept)) {
            write(serial, kept);
        }
    } catch (const std::exception&) {
        // Unremembered, a forward is only left for the person's adb to show; nothing else is lost.
    }
}

void InspectorForwards::add(const std::string& serial, const Entry& entry) {
    change(serial, [&](std::vector<Entry>& kept) {
        std::erase_if(kept, [&](const Entry& held) { return held.port == entry.port; });
        kept.push_back(entry);
        return true;
    });
}

void InspectorForwards::remove(const std::string& serial, std::uint16_t port, pid_t process) {
    std::error_code unknown;
    if (!std::filesystem::exists(file(serial), unknown) && !unknown) {
        return; // nothing to forget, and no folder to make
    }
    change(serial, [&](std::vector<Entry>& kept) {
        return std::erase_if(
                   kept, [&](const Entry& held) { return held.port == port && held.process == process; }) > 0;
    });
}

} // namespace obrisk
