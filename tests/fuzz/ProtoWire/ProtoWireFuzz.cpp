// The protobuf wire reader: the fields it reads, written again with the writer, read back the
// same, and every bytes field lies inside the message.
#include "EmulatorGRPC/ProtoWire.h"
#include "FuzzCheck.h"

#include <bit>
#include <cstring>

namespace {

struct Read {
    std::int64_t field;
    obrisk::ProtoReader::Value::Kind kind;
    std::uint64_t number;
    obrisk::WireBytes bytes;
    bool operator==(const Read&) const = default;
};

std::vector<Read> readAll(std::span<const std::uint8_t> message) {
    obrisk::ProtoReader reader(message);
    std::vector<Read> out;
    while (auto field = reader.next()) {
        const auto& v = field->value;
        if (v.isBytes()) {
            obrisk::fuzz::check(message.empty() ||
                                    (v.bytes.data() >= message.data() &&
                                     v.bytes.data() + v.bytes.size() <= message.data() + message.size()),
                                "a bytes field lies inside its message");
        }
        out.push_back({field->field, v.kind, v.isBytes() ? 0 : v.number, {v.bytes.begin(), v.bytes.end()}});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto fields = readAll(fuzz::bytes(data, size));
    ProtoWriter writer;
    std::vector<Read> writable;
    for (const auto& f : fields) {
        if (f.field < 1 || f.field > 0x1FFFFFFF) {
            continue;
        }
        auto number = static_cast<std::uint32_t>(f.field);
        switch (f.kind) {
        case ProtoReader::Value::Kind::varint:
            writer.varint(number, f.number);
            break;
        case ProtoReader::Value::Kind::bytes:
            writer.bytes(number, f.bytes);
            break;
        case ProtoReader::Value::Kind::fixed64:
            writer.float64(number, std::bit_cast<double>(f.number));
            break;
        }
        writable.push_back(f);
    }
    WireBytes written = writer.take();
    fuzz::check(readAll(written) == writable, "written fields read back the same");
    return 0;
}
