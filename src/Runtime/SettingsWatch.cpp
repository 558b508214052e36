#include "Runtime/SettingsWatch.h"

#include "Runtime/Log.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace obrisk {

namespace {

const Logger watchLog("settings");

} // namespace

struct SettingsWatch::State : std::enable_shared_from_this<State> {
    State(const Executor& executor, Settings& settings, std::function<void()> changed)
        : settings(settings), changed(std::move(changed)), events(executor) { }

    Settings& settings;
    std::function<void()> changed;
    boost::asio::posix::stream_descriptor events;
    std::string name; // the file's name in its folder
    bool stopped = false;
    alignas(inotify_event) std::array<char, 4096> buffer{};

    void read() {
        events.async_read_some(
            boost::asio::buffer(buffer),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
                self->arrived(error, length);
            });
    }

    void arrived(const boost::system::error_code& error, std::size_t length) {
        if (stopped || error) {
            if (error && error != boost::asio::error::operation_aborted) {
                watchLog.error("stopped following the settings file: {}", error.message());
            }
            return;
        }
        bool ours = false;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* named = buffer.data() + at + sizeof event;
            if (event.len > 0 && name == std::string(named, ::strnlen(named, event.len))) {
                ours = true;
            }
            at += sizeof event + event.len;
        }
        if (ours) {
            settings.refresh();
            if (changed) {
                changed();
            }
        }
        read();
    }
};

SettingsWatch::SettingsWatch(const Executor& executor, Settings& settings, std::function<void()> changed)
    : state_(std::make_shared<State>(executor, settings, std::move(changed))) {
    std::optional<std::filesystem::path> file = settings.backingFile();
    if (!file) {
        return;
    }
    const std::filesystem::path folder = file->parent_path();
    state_->name = file->filename().string();
    try {
        // Editors and the settings themselves replace the file by renaming a new one over it, so the
        // folder is what is watched.
        ensureFolder(folder);
    } catch (const std::exception& error) {
        watchLog.error("cannot follow {}: {}", file->string(), error.what());
        return;
    }
    int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        watchLog.error("cannot follow {}: {}", file->string(), std::strerror(errno));
        return;
    }
    if (::inotify_add_watch(descriptor, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
        watchLog.error("cannot follow {}: {}", file->string(), std::strerror(errno));
        ::close(descriptor);
        return;
    }
    state_->events.assign(descriptor);
    state_->read();
}

SettingsWatch::~SettingsWatch() {
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->events.close(ignored);
}

bool SettingsWatch::watching() const {
    return state_->events.is_open();
}

} // namespace obrisk
