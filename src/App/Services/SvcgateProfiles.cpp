// Service profiles as files: the helper's catalogue of service groups, and a selection turned into
// the helper's profile document and back. The document's form is the helper's alone; the app only
// makes sure that what it hands over from a chosen file is small UTF-8 text without zero bytes.

#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SvcgateServices.h"
#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Offload.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace obrisk {
namespace svcprofile {

constexpr std::size_t limit = 131072;
constexpr std::string_view invalid = "Choose a valid UTF-8 profile smaller than 128 KB.";
constexpr std::string_view unfamiliar = "The helper answered an unfamiliar service catalogue.";

std::string text(const JSONValue& category, std::string_view key) {
    const JSONValue* value = category[key];
    if (!value || !value->asString()) {
        throw SvcgateDecodeError(std::string(unfamiliar));
    }
    return *value->asString();
}

std::vector<ServiceCategory> categories(const JSONValue& reply) {
    if (!reply.asArray()) {
        throw SvcgateDecodeError(std::string(unfamiliar));
    }
    std::vector<ServiceCategory> catalogue;
    for (const JSONValue& entry : *reply.asArray()) {
        ServiceCategory category{text(entry, "id"), text(entry, "name"), text(entry, "impact"), {}};
        const JSONValue* labels = entry["labels"];
        if (!labels || !labels->asArray()) {
            throw SvcgateDecodeError(std::string(unfamiliar));
        }
        for (const JSONValue& label : *labels->asArray()) {
            if (!label.asString()) {
                throw SvcgateDecodeError(std::string(unfamiliar));
            }
            category.labels.push_back(*label.asString());
        }
        catalogue.push_back(std::move(category));
    }
    return catalogue;
}

JSONValue parsed(const std::string& reply) {
    try {
        return JSONValue::parse(reply);
    } catch (const JSONParseError&) {
        throw SvcgateDecodeError("The perfprobe helper answered something other than JSON.");
    }
}

// The file's first bytes, one more than the limit so that a larger file shows as one. Opened without
// waiting, so that a pipe nobody writes to reads as empty instead of holding the read.
std::string head(const std::filesystem::path& file) {
    OwnedDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor) {
        throw std::system_error(errno, std::generic_category(), "Could not open " + file.string());
    }
    std::string bytes(limit + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        ssize_t count = ::read(descriptor.get(), bytes.data() + have, bytes.size() - have);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "Could not read " + file.string());
        }
        if (count == 0) {
            break;
        }
        have += static_cast<std::size_t>(count);
    }
    bytes.resize(have);
    return bytes;
}

} // namespace svcprofile

boost::asio::awaitable<std::vector<ServiceCategory>> SvcgateServices::catalog() {
    std::vector<std::string> words{"catalog"};
    JSONValue reply = co_await helperJSON(std::move(words), std::chrono::seconds{5});
    co_return svcprofile::categories(reply);
}

boost::asio::awaitable<std::string> SvcgateServices::exportProfile(ServiceSelection selection) {
    std::vector<std::string> words{"profile-export-selection", svcgateSelectionJSON(selection).encoded()};
    PerfprobeHelper helper(model_, locations_.helperFolder);
    co_return co_await helper.run(std::move(words), std::chrono::seconds{5});
}

boost::asio::awaitable<ServiceSelection> SvcgateServices::importProfile(std::filesystem::path file) {
    // The checked bytes go to the helper from a private copy, so it reads exactly what passed here.
    std::function<std::shared_ptr<PrivateFolder>()> copy = [file]() -> std::shared_ptr<PrivateFolder> {
        std::string bytes = svcprofile::head(file);
        if (bytes.size() > svcprofile::limit || bytes.find('\0') != std::string::npos ||
            !textscan::isValidUTF8(bytes)) {
            return nullptr;
        }
        auto folder = std::make_shared<PrivateFolder>("svcgate-profile");
        writeFileAtomically(folder->path() / "profile.json", bytes);
        return folder;
    };
    std::shared_ptr<PrivateFolder> checked = co_await offload(std::move(copy), "read service profile");
    if (!checked) {
        std::rethrow_exception(model_.unavailable(std::string(svcprofile::invalid)));
    }
    PerfprobeHelper helper(model_, locations_.helperFolder);
    std::vector<std::string> words{"profile-import-selection"};
    std::string reply = co_await helper.runReading(checked->path() / "profile.json", std::move(words),
                                                   std::chrono::seconds{5});
    co_return svcgateSelection(svcprofile::parsed(reply));
}

} // namespace obrisk
