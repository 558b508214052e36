/*
 * Encodes values, requests and input as length-prefixed frames for a Unix stream socket, and
 * decodes them again. A request or input event is written as its position in its variant followed
 * by a list of its fields. The fieldsOf overloads give that field order to both directions, so
 * writer and reader can't drift apart within one build. On the receiving side testbedReadFrame
 * cuts one frame from the stream, and a Reader over the payload rebuilds the value, throwing
 * TestbedWireError when tags, counts or fields don't fit. Both ends must agree on the tags, the
 * order of the alternatives and the order of the fields.
 */
#include "Platform/Simulator/TestbedWire.h"

#include "Platform/Simulator/SimBytes.h"
#include "Runtime/OwnedDescriptor.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk {

namespace {

// The first byte of every encoded value. None and the two booleans are complete with the tag
// alone; the others are followed by their content.
enum class WireTag : std::uint8_t {
    none = 'n',
    yes = 't',
    no = 'f',
    integer = 'i',
    real = 'r',
    text = 's',
    uuid = 'u',
    bytes = 'b',
    list = 'l',
    dictionary = 'd',
};

// Bounds the recursion of Reader::value: a value at depth 64 is still read, one at depth 65 is
// refused.
constexpr int wireMaxDepth = 64;

// Length first, then the raw bytes without a terminator: "abc" becomes the word 3 and three bytes,
// seven in all.
void putBlock(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    TestbedWire::putWord(out, static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// The socket address of `path`, going through the folder when the path is too long for it.
struct WireAddress {
    sockaddr_un address{};
    // The shortened address refers to this descriptor by number, so the WireAddress has to stay
    // alive until connect or bind has returned.
    OwnedDescriptor folder;

    explicit WireAddress(const std::filesystem::path& path) {
        address.sun_family = AF_UNIX;
        std::string text = path.string();
        // On Linux sun_path holds 108 bytes, so a path of up to 107 characters fits with its
        // terminator. A longer one is rewritten to something like /proc/self/fd/7/name, which
        // leads to the same file through the opened folder.
        if (text.size() >= sizeof(address.sun_path)) {
            // O_PATH is enough, as the descriptor only serves to name the folder and is never
            // read.
            folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!folder) {
                throw std::system_error(errno, std::generic_category(),
                                        "open " + path.parent_path().string());
            }
            text = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().string();
            // The file name alone can still be too long, and then no shorter form is left.
            if (text.size() >= sizeof(address.sun_path)) {
                throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
            }
        }
        // The extra byte is the terminator; the checks above leave room for it.
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    }
};

} // namespace

void TestbedWire::putWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    simPutWord(out, word);
}

void TestbedWire::putLong(std::vector<std::uint8_t>& out, std::uint64_t word) {
    simPutLong(out, word);
}

// Writes the tag and then the content, calling itself for members. A list of true and the integer
// 5 takes 15 bytes: the tag and the count make five, true is one, and the integer is its tag plus
// eight.
void TestbedWire::putValue(std::vector<std::uint8_t>& out, const SimValue& value) {
    switch (value.kind()) {
    case SimValue::Kind::boolean:
        out.push_back(static_cast<std::uint8_t>(*value.asBool() ? WireTag::yes : WireTag::no));
        return;
    case SimValue::Kind::integer:
        out.push_back(static_cast<std::uint8_t>(WireTag::integer));
        // The cast keeps the bit pattern, so negative numbers survive; Reader::value casts back
        // the same way.
        putLong(out, static_cast<std::uint64_t>(*value.asInteger()));
        return;
    case SimValue::Kind::real:
        out.push_back(static_cast<std::uint8_t>(WireTag::real));
        // The bits of the double are sent as they are, so no precision is lost through a textual
        // form.
        putLong(out, std::bit_cast<std::uint64_t>(*value.asNumber()));
        return;
    case SimValue::Kind::text:
        out.push_back(static_cast<std::uint8_t>(WireTag::text));
        putBlock(out, value.asText()->data(), value.asText()->size());
        return;
    case SimValue::Kind::uuid:
        out.push_back(static_cast<std::uint8_t>(WireTag::uuid));
        // No length is written, because a UUID is always 16 bytes and the reader takes exactly
        // that many.
        out.insert(out.end(), value.asUUID()->bytes.begin(), value.asUUID()->bytes.end());
        return;
    case SimValue::Kind::bytes:
        out.push_back(static_cast<std::uint8_t>(WireTag::bytes));
        putBlock(out, value.asBytes()->data(), value.asBytes()->size());
        return;
    case SimValue::Kind::list:
        out.push_back(static_cast<std::uint8_t>(WireTag::list));
        putWord(out, static_cast<std::uint32_t>(value.asList()->size()));
        for (const auto& item : *value.asList()) {
            putValue(out, item);
        }
        return;
    case SimValue::Kind::dictionary:
        out.push_back(static_cast<std::uint8_t>(WireTag::dictionary));
        putWord(out, static_cast<std::uint32_t>(value.asDictionary()->size()));
        // Entries go out in the order they are held, and the reader appends them in that order.
        for (const auto& [key, item] : *value.asDictionary()) {
            putBlock(out, key.data(), key.size());
            putValue(out, item);
        }
        return;
    default:
        out.push_back(static_cast<std::uint8_t>(WireTag::none));
        return;
    }
}

// The length counts the kind byte and the payload but not itself: a payload of 10 bytes gets the
// length 11 and makes a frame of 15 bytes.
std::vector<std::uint8_t> TestbedWire::frame(TestbedFrameKind kind, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 5);
    putWord(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(static_cast<std::uint8_t>(kind));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Checks the limit here as well as in testbedReadFrame, so bytes that didn't come from a socket
// obey it too.
TestbedWire::Reader::Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    if (bytes.size() > maxPayload) {
        throw TestbedWireError("The frame is over the size limit.");
    }
}

std::uint8_t TestbedWire::Reader::byte() {
    return bytes_.byte();
}

std::uint32_t TestbedWire::Reader::word() {
    return bytes_.word();
}

std::uint64_t TestbedWire::Reader::longWord() {
    return bytes_.longWord();
}

std::span<const std::uint8_t> TestbedWire::Reader::rest() {
    return bytes_.rest();
}

// Reads a member count and refuses it if the rest of the frame couldn't hold that many, before any
// memory is reserved for them. With 12 bytes left and at least 5 per entry, 2 is accepted and 3 is
// refused. Dividing instead of multiplying rules out overflow; the smallest size must not be zero.
std::uint32_t TestbedWire::Reader::count(std::size_t smallest, const char* what) {
    const std::uint32_t announced = word();
    if (announced > bytes_.remaining() / smallest) {
        throw TestbedWireError(std::string("The ") + what + " announces more members than the frame holds.");
    }
    return announced;
}

// Reads one value and, through recursion, its members. Depth limits the nesting, while valuesLeft_
// belongs to the Reader and so limits the total over all the values read from it, containers
// included.
SimValue TestbedWire::Reader::value(int depth) {
    if (depth > wireMaxDepth) {
        throw TestbedWireError("The value is nested too deeply.");
    }
    if (valuesLeft_ == 0) {
        throw TestbedWireError("The frame holds more than " + std::to_string(maxValues) + " values.");
    }
    --valuesLeft_;
    auto block = [&] { return bytes_.sizedBlock(); };
    switch (static_cast<WireTag>(byte())) {
    case WireTag::none:
        return {};
    case WireTag::yes:
        return SimValue(true);
    case WireTag::no:
        return SimValue(false);
    case WireTag::integer:
        return SimValue(static_cast<std::int64_t>(longWord()));
    case WireTag::real:
        return SimValue(std::bit_cast<double>(longWord()));
    case WireTag::text: {
        auto span = block();
        return SimValue(std::string(span.begin(), span.end()));
    }
    case WireTag::uuid: {
        auto span = bytes_.block(16);
        SimUUID uuid;
        std::memcpy(uuid.bytes.data(), span.data(), 16);
        return SimValue(uuid);
    }
    case WireTag::bytes: {
        auto span = block();
        return SimValue(SimValue::Bytes(span.begin(), span.end()));
    }
    case WireTag::list: {
        // Each member is at least its tag.
        const std::uint32_t members = count(1, "list");
        SimValue::List list;
        // The count may fit the frame and still exceed the values this Reader may yet produce, so
        // the smaller number decides how much is reserved.
        list.reserve(std::min(members, valuesLeft_));
        for (std::uint32_t i = 0; i < members; ++i) {
            list.push_back(value(depth + 1));
        }
        return SimValue(std::move(list));
    }
    case WireTag::dictionary: {
        // Each entry is at least its key's length and its value's tag.
        const std::uint32_t entries = count(5, "dictionary");
        SimValue::Dictionary dictionary;
        dictionary.reserve(std::min(entries, valuesLeft_));
        for (std::uint32_t i = 0; i < entries; ++i) {
            // The key is read in a statement of its own because C++ doesn't fix the order in which
            // call arguments are evaluated, and the key comes before its value in the frame.
            auto key = block();
            dictionary.emplace_back(std::string(key.begin(), key.end()), value(depth + 1));
        }
        return SimValue(std::move(dictionary));
    }
    }
    // Any byte can be cast to WireTag, so an unlisted one matches no case and ends up here.
    throw TestbedWireError("The value has an unknown tag.");
}

// ---- typed requests and input: each a list of its fields' values, in the order written ----

namespace {

constexpr const char* wireFieldsMismatch = "The request's fields don't match its kind.";

// Marked noreturn so that the compiler knows the code after a failed check, such as a null list,
// is never reached.
[[noreturn]] void wireMismatch() {
    throw TestbedWireError(wireFieldsMismatch);
}

// The fieldValue overloads turn a field into a value, and the readField overloads below turn it
// back. A field of a new type needs one of each, agreeing on the kind of value.
SimValue fieldValue(const std::string& value) {
    return SimValue(value);
}
SimValue fieldValue(bool value) {
    return SimValue(value);
}
SimValue fieldValue(double value) {
    return SimValue(value);
}
SimValue fieldValue(std::int64_t value) {
    return SimValue(value);
}
SimValue fieldValue(std::uint32_t value) {
    return SimValue(value);
}
template <class E>
    requires std::is_enum_v<E>
SimValue fieldValue(E value) {
    return SimValue(static_cast<std::int64_t>(value));
}
SimValue fieldValue(const SimPoint& point) {
    return SimValue(SimValue::List{SimValue(point.x), SimValue(point.y)});
}
SimValue fieldValue(const std::vector<std::string>& words) {
    SimValue::List list;
    for (const auto& word : words) {
        list.emplace_back(word);
    }
    return SimValue(std::move(list));
}
SimValue fieldValue(const std::vector<std::pair<std::string, std::string>>& pairs) {
    SimValue::Dictionary dictionary;
    for (const auto& [name, value] : pairs) {
        dictionary.emplace_back(name, SimValue(value));
    }
    return SimValue(std::move(dictionary));
}
// An empty optional becomes none, so it still takes its place in the list and the number of fields
// stays fixed. It follows the other overloads because, for built-in and standard library types, a
// template finds only the functions declared before it.
template <class T>
SimValue fieldValue(const std::optional<T>& value) {
    return value ? fieldValue(*value) : SimValue();
}

void readField(const SimValue& value, std::string& into) {
    if (!value.asText()) {
        wireMismatch();
    }
    into = *value.asText();
}
void readField(const SimValue& value, bool& into) {
    if (value.kind() != SimValue::Kind::boolean) {
        wireMismatch();
    }
    into = *value.asBool();
}
// Only a real is accepted: the number 3 sent as an integer doesn't match a field of type double.
void readField(const SimValue& value, double& into) {
    if (value.kind() != SimValue::Kind::real) {
        wireMismatch();
    }
    into = *value.asNumber();
}
void readField(const SimValue& value, std::int64_t& into) {
    if (value.kind() != SimValue::Kind::integer) {
        wireMismatch();
    }
    into = *value.asInteger();
}
// Goes through 64 bits so that the range can be checked before narrowing: 4294967295 is accepted,
// while 4294967296 and -1 are refused.
void readField(const SimValue& value, std::uint32_t& into) {
    std::int64_t number = 0;
    readField(value, number);
    if (number < 0 || number > 0xffffffff) {
        wireMismatch();
    }
    into = static_cast<std::uint32_t>(number);
}
template <class E>
    requires std::is_enum_v<E>
void readField(const SimValue& value, E& into) {
    std::int64_t number = 0;
    readField(value, number);
    into = static_cast<E>(number);
}
// Expects exactly two reals, x before y, as fieldValue wrote them.
void readField(const SimValue& value, SimPoint& into) {
    const SimValue::List* list = value.asList();
    if (!list || list->size() != 2) {
        wireMismatch();
    }
    readField((*list)[0], into.x);
    readField((*list)[1], into.y);
}
void readField(const SimValue& value, std::vector<std::string>& into) {
    const SimValue::List* list = value.asList();
    if (!list) {
        wireMismatch();
    }
    into.resize(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        readField((*list)[i], into[i]);
    }
}
// Replaces whatever the vector held and keeps the order of the entries; each entry's value has to
// be text.
void readField(const SimValue& value, std::vector<std::pair<std::string, std::string>>& into) {
    const SimValue::Dictionary* dictionary = value.asDictionary();
    if (!dictionary) {
        wireMismatch();
    }
    into.clear();
    for (const auto& [name, item] : *dictionary) {
        into.emplace_back(name, std::string());
        readField(item, into.back().second);
    }
}
// None clears the field. Otherwise an empty T is put in place first and filled by the overload for
// T, so an absent string and an empty string stay distinct.
template <class T>
void readField(const SimValue& value, std::optional<T>& into) {
    if (value.isNone()) {
        into.reset();
        return;
    }
    readField(value, into.emplace());
}

// The fields of each request and event, in their order on the wire.
auto fieldsOf(TestbedCalls::Lookup& c) {
    return std::tie(c.service);
}
// A request without fields is still followed by a list, an empty one, and the reader insists on it
// being empty.
auto fieldsOf(TestbedCalls::InstalledApps&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::ApplicationProperties& c) {
    return std::tie(c.bundleID);
}
auto fieldsOf(TestbedCalls::OpenURL& c) {
    return std::tie(c.url);
}
auto fieldsOf(TestbedCalls::SetLocation& c) {
    return std::tie(c.latitude, c.longitude);
}
auto fieldsOf(TestbedCalls::ClearLocation&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::SetInterfaceStyle& c) {
    return std::tie(c.style);
}
auto fieldsOf(TestbedCalls::SetPrivacy& c) {
    return std::tie(c.service, c.bundleID, c.granted);
}
auto fieldsOf(TestbedCalls::SetDebugOption& c) {
    return std::tie(c.option, c.enabled);
}
auto fieldsOf(TestbedCalls::AccessibilitySnapshot& c) {
    return std::tie(c.pid);
}
auto fieldsOf(TestbedCalls::EnableAccessibility&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::SimulatedLocation&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::Launch& c) {
    return std::tie(c.bundleID, c.arguments, c.environment, c.restart);
}
auto fieldsOf(TestbedCalls::Terminate& c) {
    return std::tie(c.bundleID);
}
auto fieldsOf(TestbedCalls::Install& c) {
    return std::tie(c.path);
}
auto fieldsOf(TestbedCalls::Uninstall& c) {
    return std::tie(c.bundleID);
}
auto fieldsOf(TestbedCalls::Pasteboard&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::SetPasteboard& c) {
    return std::tie(c.text);
}
auto fieldsOf(TestbedCalls::StatusBar& c) {
    return std::tie(c.time, c.batteryLevel, c.charging, c.wifiBars, c.cellularBars, c.operatorName,
                    c.dataNetwork);
}
auto fieldsOf(TestbedCalls::ClearStatusBar&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::Interface& c) {
    return std::tie(c.option, c.value);
}
auto fieldsOf(TestbedCalls::Push& c) {
    return std::tie(c.bundleID, c.title, c.subtitle, c.body);
}
auto fieldsOf(TestbedCalls::Notify& c) {
    return std::tie(c.name);
}
auto fieldsOf(TestbedCalls::NotifyGet& c) {
    return std::tie(c.name);
}
auto fieldsOf(TestbedCalls::NotifySet& c) {
    return std::tie(c.name, c.state);
}
auto fieldsOf(TestbedCalls::Launchd& c) {
    return std::tie(c.words);
}
auto fieldsOf(TestbedCalls::LaunchctlList&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::Kickstart& c) {
    return std::tie(c.label);
}
auto fieldsOf(TestbedCalls::Privacy& c) {
    return std::tie(c.action, c.service, c.bundleID);
}
auto fieldsOf(TestbedCalls::Frontmost&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::WebInspectorSocket&) {
    return std::tie();
}
auto fieldsOf(TestbedCalls::Shutdown&) {
    return std::tie();
}
// Input events follow the same scheme as the requests; putInput and Reader::input come through
// these overloads.
auto fieldsOf(SimTouch& e) {
    return std::tie(e.phase, e.point, e.second, e.edge);
}
auto fieldsOf(SimKeyboardKey& e) {
    return std::tie(e.usage, e.pressed);
}
auto fieldsOf(SimButton& e) {
    return std::tie(e.page, e.usage, e.pressed);
}
auto fieldsOf(SimCrownTurn& e) {
    return std::tie(e.delta);
}
auto fieldsOf(SimLegacyTouch& e) {
    return std::tie(e.identity, e.point, e.lifted, e.edge, e.target);
}
auto fieldsOf(SimLegacyButton& e) {
    return std::tie(e.code, e.pressed, e.target);
}
auto fieldsOf(SimLegacyUsage& e) {
    return std::tie(e.page, e.usage, e.pressed, e.target);
}

// One alternative of a variant: its place, then the list of its fields.
template <class Variant>
void putAlternative(std::vector<std::uint8_t>& out, Variant value) {
    // The position in the variant is the number on the wire, so reordering the alternatives or
    // inserting one in the middle changes what the other end understands. One byte leaves room for
    // 256 of them.
    out.push_back(static_cast<std::uint8_t>(value.index()));
    std::visit(
        [&](auto& alternative) {
            SimValue::List fields;
            // A fold over the comma operator runs from left to right, so the fields enter the list
            // in the order of the tuple.
            std::apply([&](auto&... field) { (fields.push_back(fieldValue(field)), ...); },
                       fieldsOf(alternative));
            TestbedWire::putValue(out, SimValue(std::move(fields)));
        },
        value);
}

// Turns a run-time index into a compile-time one by trying I = 0, 1, 2 and so on until it matches.
// Index 2 passes through two recursive steps and then builds the third alternative; running past
// the last one throws the caller's text.
template <class Variant, std::size_t I = 0>
Variant alternativeAt([[maybe_unused]] std::size_t index, [[maybe_unused]] const SimValue::List& fields,
                      const char* unknown) {
    if constexpr (I == std::variant_size_v<Variant>) {
        throw TestbedWireError(unknown);
    } else {
        if (index != I) {
            return alternativeAt<Variant, I + 1>(index, fields, unknown);
        }
        std::variant_alternative_t<I, Variant> alternative;
        auto slots = fieldsOf(alternative);
        // Checked before any field is read, because the fold below indexes the list without a
        // bounds check of its own.
        if (fields.size() != std::tuple_size_v<decltype(slots)>) {
            wireMismatch();
        }
        std::size_t at = 0;
        // The left-to-right order of the fold ties each increment of the position to the field it
        // belongs to.
        std::apply([&](auto&... field) { (readField(fields[at++], field), ...); }, slots);
        return alternative;
    }
}

} // namespace

void TestbedWire::putCall(std::vector<std::uint8_t>& out, const TestbedCall& call) {
    putAlternative(out, call);
}

void TestbedWire::putInput(std::vector<std::uint8_t>& out, const SimInput& input) {
    putAlternative(out, input);
}

// Reads what putAlternative wrote. The field list is decoded in full before the index is looked
// at, so a malformed list is reported ahead of an unknown kind.
template <class Variant>
Variant TestbedWire::Reader::alternative(const char* unknown) {
    std::size_t index = byte();
    SimValue fields = value();
    // Points into the value read above, which therefore has to outlive the call that uses the
    // list.
    const SimValue::List* list = fields.asList();
    if (!list) {
        wireMismatch();
    }
    return alternativeAt<Variant>(index, *list, unknown);
}

TestbedCall TestbedWire::Reader::call() {
    return alternative<TestbedCall>(unknownCall);
}

SimInput TestbedWire::Reader::input() {
    return alternative<SimInput>("The input is of an unknown kind.");
}

// Returns a connected descriptor that the caller must close. Failures throw std::system_error, and
// the OwnedDescriptor closes the socket on that way out.
int testbedConnect(const std::filesystem::path& path) {
    WireAddress target(path);
    OwnedDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target.address), sizeof(target.address)) !=
        0) {
        throw std::system_error(errno, std::generic_category(), "connect " + path.string());
    }
    return fd.release();
}

// Returns a listening descriptor that the caller must close. Whatever file was at the path is
// unlinked first, since bind fails on a name that already exists.
int testbedListen(const std::filesystem::path& path) {
    WireAddress target(path);
    ::unlink(target.address.sun_path);
    OwnedDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // Only the owner may connect: the folder is private and the socket is made without other rights.
    mode_t old = ::umask(0177);
    // Creates the socket file, with mode 0777 & ~0177 = 0600. The umask applies to the whole
    // process, so it is changed for this one call and put back right after.
    int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target.address), sizeof(target.address));
    // Saved at once, so that the calls in between can't replace bind's error.
    int error = errno;
    ::umask(old);
    if (bound != 0 || ::listen(fd.get(), 64) != 0) {
        // Takes the saved error if bind failed; otherwise listen failed just now and errno still
        // holds its reason.
        error = bound != 0 ? error : errno;
        throw std::system_error(error, std::generic_category(), "listen " + path.string());
    }
    return fd.release();
}

// Repeats until everything is out, since send may take only a part: if 60 of 100 bytes were taken,
// the next round offers the remaining 40. After false, some bytes may already be on their way, so
// the stream may have stopped in the middle of a frame.
bool testbedSendAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

// Fills the whole buffer or throws. It returns false in one case only: the stream ended before the
// first byte and the caller allowed that.
bool wireReadExactly(int fd, std::uint8_t* into, std::size_t count, bool allowCleanEnd) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t read = ::recv(fd, into + got, count - got, 0);
        if (read == 0) {
            if (got == 0 && allowCleanEnd) {
                return false;
            }
            throw TestbedWireError("The connection ended inside a frame.");
        }
        if (read < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Before the first byte, a reset by the peer or a descriptor that has been closed
            // counts as an ordinary end; in the middle of a frame the same errors throw.
            if (got == 0 && allowCleanEnd && (errno == ECONNRESET || errno == EBADF)) {
                return false;
            }
            throw TestbedWireError(std::string("The connection failed: ") + std::strerror(errno));
        }
        // recv may deliver less than was asked for, so the loop goes on from where it stopped.
        got += static_cast<std::size_t>(read);
    }
    return true;
}

} // namespace

// Reads one frame and leaves the stream at the start of the next. Nothing is returned when the
// connection ended between frames; an end or failure inside a frame throws.
std::optional<std::pair<TestbedFrameKind, std::vector<std::uint8_t>>> testbedReadFrame(int fd) {
    std::uint8_t header[5];
    if (!wireReadExactly(fd, header, 4, true)) {
        return std::nullopt;
    }
    // The least significant byte comes first: 0b 00 00 00 is 11, meaning the kind and 10 bytes of
    // payload. The last byte is made unsigned before shifting, as shifting it by 24 as an int
    // could reach the sign bit.
    std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24;
    // Tested before the payload is allocated. The extra 1 stands for the kind byte; a length of
    // zero would lack even that, and length - 1 would wrap round.
    if (length == 0 || length > TestbedWire::maxPayload + 1) {
        throw TestbedWireError("The frame is over the size limit.");
    }
    // The length has arrived, so from here on an end of the stream is an error.
    wireReadExactly(fd, header + 4, 1, false);
    std::vector<std::uint8_t> payload(length - 1);
    // A frame can consist of its kind alone, and then there is nothing more to read.
    if (!payload.empty()) {
        wireReadExactly(fd, payload.data(), payload.size(), false);
    }
    return std::make_pair(static_cast<TestbedFrameKind>(header[4]), std::move(payload));
}

} // namespace obrisk
