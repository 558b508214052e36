/*
 * Turns a prompt into one line of JSON and appends it to a file that other programs read.
 * deliver() is a coroutine front for append(), which makes the folders, opens the file afresh for
 * each prompt, checks its size and writes the line. Failures leave as exceptions, and the
 * descriptor is closed by its owner on each path.
 */
#include "WebPrompts.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/OwnedDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace obrisk {

namespace {

std::string internetTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Makes missing parents first, each with mode 0700, and leaves existing folders as they are. With
// only /a present, /a/b/c takes two calls to mkdir: /a/b, then /a/b/c.
void createFolders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::is_directory(folder)) {
        return;
    }
    createFolders(folder.parent_path());
    // Another process may have made the folder since the check above, so EEXIST is no failure.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "Couldn't create " + folder.string());
    }
}

} // namespace

std::string WebPointPrompt::line() const {
    JSONObject out{{"id", id},
                   {"at", internetTime(at)},
                   {"device", device},
                   {"point", point.toJSON()},
                   {"request", request}};
    // An absent selector, element or label is left out of the line, not written as null.
    if (selector) {
        out["selector"] = selector->toJSON();
    }
    if (element) {
        JSONObject described{{"role", element->role},
                             {"frame", JSONValue::object({{"x", element->frame.x},
                                                          {"y", element->frame.y},
                                                          {"width", element->frame.width},
                                                          {"height", element->frame.height}})}};
        if (element->label) {
            described["label"] = *element->label;
        }
        out["element"] = JSONValue{std::move(described)};
    }
    // The writer orders keys by code point at every level and writes non-ASCII as itself.
    return JSONValue{std::move(out)}.encoded();
}

WebPromptInbox::WebPromptInbox(std::filesystem::path file) : file_(std::move(file)) { }

std::filesystem::path WebPromptInbox::defaultFile(const std::filesystem::path& supportFolder) {
    return supportFolder / "device-prompts.jsonl";
}

// Never suspends: the file work blocks the thread that resumes it, and what append() throws
// reaches the awaiting caller.
boost::asio::awaitable<void> WebPromptInbox::deliver(WebPointPrompt prompt) {
    append(prompt);
    co_return;
}

void WebPromptInbox::append(const WebPointPrompt& prompt) {
    std::lock_guard guard(writing_);
    createFolders(file_.parent_path());
    // The mode given here counts only when the file is created, so fchmod repeats it for one that
    // already exists.
    OwnedDescriptor file(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        throw ControlError::failed("The prompt inbox couldn't be opened.");
    }
    (void)::fchmod(file.get(), 0600);
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0) {
        throw std::system_error(errno, std::generic_category(), "Couldn't read the prompt inbox's size");
    }
    // Nothing is trimmed here: a full inbox refuses prompts until something else shortens it.
    if (size >= capacity) {
        throw ControlError::busy("The prompt inbox is full.");
    }
    std::string bytes = prompt.line();
    bytes += '\n';
    std::size_t written = 0;
    // write() may take only part of the line: after 100 of 250 bytes, the next round sends the
    // other 150.
    while (written < bytes.size()) {
        const auto n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "Couldn't write the prompt inbox");
        }
        written += static_cast<std::size_t>(n);
    }
}

} // namespace obrisk
