#include "OpenDescriptors.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Platform/Simulator/TestbedWire.h"
#include "ResidentPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

SimValue roundTrip(const SimValue& value) {
    std::vector<std::uint8_t> bytes;
    TestbedWire::putValue(bytes, value);
    TestbedWire::Reader reader(bytes);
    SimValue back = reader.value();
    EXPECT_TRUE(reader.atEnd());
    return back;
}

TEST(TestbedWireTest, ValuesCrossWhole) {
    SimUUID uuid = SimUUID::random();
    SimValue value(SimValue::Dictionary{
        {"flag", SimValue(true)},
        {"count", SimValue(std::int64_t{-5})},
        {"scale", SimValue(2.5)},
        {"name", SimValue("Phone")},
        {"udid", SimValue(uuid)},
        {"block", SimValue(SimValue::Bytes{0, 1, 255})},
        {"list", SimValue(SimValue::List{SimValue(), SimValue(false), SimValue(SimValue::List{})})},
    });
    SimValue back = roundTrip(value);
    EXPECT_EQ(back.find("flag")->asBool(), true);
    EXPECT_EQ(back.find("count")->asInteger(), -5);
    EXPECT_EQ(back.find("scale")->asNumber(), 2.5);
    EXPECT_EQ(*back.find("name")->asText(), "Phone");
    EXPECT_EQ(*back.find("udid")->asUUID(), uuid);
    EXPECT_EQ(*back.find("block")->asBytes(), (SimValue::Bytes{0, 1, 255}));
    const auto& list = *back.find("list")->asList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].isNone());
    EXPECT_EQ(list[1].asBool(), false);
}

TEST(TestbedWireTest, MalformedBytesAreRefused) {
    std::vector<std::uint8_t> bytes;
    TestbedWire::putValue(bytes, SimValue(SimValue::List{SimValue("abc"), SimValue(7)}));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        TestbedWire::Reader reader(std::span(bytes.data(), cut));
        EXPECT_THROW(reader.value(), TestbedWireError) << cut;
    }
    std::vector<std::uint8_t> unknown{'?'};
    TestbedWire::Reader unknownReader(unknown);
    EXPECT_THROW(unknownReader.value(), TestbedWireError);
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 100; ++i) {
        deep.push_back('l');
        TestbedWire::putWord(deep, 1);
    }
    deep.push_back('n');
    TestbedWire::Reader deepReader(deep);
    EXPECT_THROW(deepReader.value(), TestbedWireError);
}

// A frame costs what its bytes could honestly hold: a list or dictionary may announce no more
// members than the bytes left, and a frame no more than maxValues values in all, so a frame of
// single tag bytes never becomes a gigabyte of values. Each refusal says why.
TEST(TestbedWireTest, AFramesValuesAreBoundedByItsBytesAndTheValueLimit) {
    auto list = [](std::uint32_t announced, std::size_t members) {
        std::vector<std::uint8_t> bytes{'l'};
        TestbedWire::putWord(bytes, announced);
        bytes.insert(bytes.end(), members, 'n');
        return bytes;
    };
    std::vector<std::uint8_t> dictionary{'d'};
    TestbedWire::putWord(dictionary, 2);
    TestbedWire::putWord(dictionary, 0);
    dictionary.push_back('n');
    dictionary.insert(dictionary.end(), 4, 'n');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string refusal; // empty: the frame reads whole
    } cases[] = {
        {"a list of as many members as it announces", list(3, 3), ""},
        {"a list announcing more members than bytes", list(0xFFFFFFFF, 8),
         "The list announces more members than the frame holds."},
        {"a dictionary whose second entry cannot fit", dictionary,
         "The dictionary announces more members than the frame holds."},
        {"the most values a frame may hold", list(TestbedWire::maxValues - 1, TestbedWire::maxValues - 1),
         ""},
        {"one value more", list(TestbedWire::maxValues, TestbedWire::maxValues),
         "The frame holds more than " + std::to_string(TestbedWire::maxValues) + " values."},
    };
    for (const Case& c : cases) {
        std::string refused;
        try {
            TestbedWire::Reader reader(c.bytes);
            reader.value();
            EXPECT_TRUE(reader.atEnd()) << c.name;
        } catch (const TestbedWireError& error) {
            refused = error.what();
        }
        EXPECT_EQ(refused, c.refusal) << c.name;
    }
    std::vector<std::uint8_t> over(TestbedWire::maxPayload + 1, 'n');
    EXPECT_THROW(TestbedWire::Reader{over}, TestbedWireError) << "a payload over the frame limit";
}

// Every kind of request and input crosses as itself: its place and its fields, whatever they hold.
TEST(TestbedWireTest, RequestsAndInputCrossAsTheirOwnKind) {
    std::vector<TestbedCall> calls{
        TestbedCalls::Lookup{"PurpleWorkspacePort"},
        TestbedCalls::SetLocation{-33.9, 151.2},
        TestbedCalls::AccessibilitySnapshot{},
        TestbedCalls::AccessibilitySnapshot{412},
        TestbedCalls::Launch{"com.example.app", {"-a", ""}, {{"KEY", "value"}, {"EMPTY", ""}}, true},
        TestbedCalls::StatusBar{.time = "9:41", .charging = false, .cellularBars = 0},
        TestbedCalls::Interface{"appearance", std::nullopt},
        TestbedCalls::Launchd{{"print", "system"}},
        TestbedCalls::Shutdown{},
    };
    for (const TestbedCall& call : calls) {
        SCOPED_TRACE(call.index());
        std::vector<std::uint8_t> bytes;
        TestbedWire::putCall(bytes, call);
        TestbedWire::Reader reader(bytes);
        TestbedCall back = reader.call();
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(back.index(), call.index());
        std::vector<std::uint8_t> again;
        TestbedWire::putCall(again, back);
        EXPECT_EQ(again, bytes);
    }
    const auto& launch = std::get<TestbedCalls::Launch>(calls[4]);
    std::vector<std::uint8_t> bytes;
    TestbedWire::putCall(bytes, launch);
    auto back = std::get<TestbedCalls::Launch>(TestbedWire::Reader(bytes).call());
    EXPECT_EQ(back.environment, launch.environment);
    EXPECT_EQ(back.arguments, launch.arguments);

    for (const SimInput& input : std::vector<SimInput>{
             SimTouch{SimTouchPhase::move, {0.25, 0.5}, SimPoint{0.75, 1}, SimEdge::bottom}, SimTouch{},
             SimKeyboardKey{40, true}, SimButton{12, 233, false}, SimCrownTurn{-12.5}}) {
        std::vector<std::uint8_t> wire;
        TestbedWire::putInput(wire, input);
        EXPECT_EQ(TestbedWire::Reader(wire).input(), input);
    }
    for (const SimInput& input :
         std::vector<SimInput>{SimLegacyTouch{7, {0, 1}, true, true, 50}, SimLegacyButton{1, false, 51},
                               SimLegacyUsage{7, 4, true, 50}}) {
        std::vector<std::uint8_t> wire;
        TestbedWire::putInput(wire, input);
        EXPECT_EQ(TestbedWire::Reader(wire).input(), input);
    }
}

// A kind the reader does not know, and fields of another shape, are refused rather than guessed at.
TEST(TestbedWireTest, UnknownKindsAndFieldsOfAnotherShapeAreRefused) {
    auto refusal = [](std::uint8_t kind, SimValue fields) -> std::string {
        std::vector<std::uint8_t> bytes{kind};
        TestbedWire::putValue(bytes, fields);
        try {
            TestbedWire::Reader(bytes).call();
        } catch (const TestbedWireError& error) {
            return error.what();
        }
        return "read";
    };
    const std::string mismatch = "The request's fields don't match its kind.";
    EXPECT_EQ(refusal(std::variant_size_v<TestbedCall>, SimValue(SimValue::List{})),
              TestbedWire::unknownCall);
    std::uint8_t openURL = TestbedCall(TestbedCalls::OpenURL{}).index();
    EXPECT_EQ(refusal(openURL, SimValue(SimValue::List{SimValue("https://example.com")})), "read");
    EXPECT_EQ(refusal(openURL, SimValue(SimValue::List{})), mismatch);
    EXPECT_EQ(refusal(openURL, SimValue(SimValue::List{SimValue(7)})), mismatch);
    EXPECT_EQ(refusal(openURL, SimValue("https://example.com")), mismatch);
    std::uint8_t location = TestbedCall(TestbedCalls::SetLocation{}).index();
    EXPECT_EQ(refusal(location, SimValue(SimValue::List{SimValue(1), SimValue(2.0)})), mismatch);

    std::vector<std::uint8_t> unknownInput{static_cast<std::uint8_t>(std::variant_size_v<SimInput>)};
    TestbedWire::putValue(unknownInput, SimValue(SimValue::List{}));
    EXPECT_THROW(TestbedWire::Reader(unknownInput).input(), TestbedWireError);
}

TEST(TestbedWireTest, FramesOverTheLimitEndTheStream) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto good = TestbedWire::frame(TestbedFrameKind::subscribe, {});
    ASSERT_TRUE(testbedSendAll(pair[0], good));
    std::vector<std::uint8_t> huge;
    TestbedWire::putWord(huge, TestbedWire::maxPayload + 2);
    huge.push_back(1);
    ASSERT_TRUE(testbedSendAll(pair[0], huge));
    auto first = testbedReadFrame(pair[1]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, TestbedFrameKind::subscribe);
    EXPECT_THROW(testbedReadFrame(pair[1]), TestbedWireError);
    ::close(pair[0]);
    ::close(pair[1]);
    // A clean end between frames is no error.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[0]);
    EXPECT_FALSE(testbedReadFrame(pair[1]));
    ::close(pair[1]);
}

// A socket name too long even when reached through its folder is refused, and the folder opened to
// shorten it is closed again.
TEST(TestbedWireTest, ANameTooLongThroughItsFolderLeaksNoDescriptor) {
    const auto path = std::filesystem::temp_directory_path() / std::string(120, 'n');
    const std::string folder = path.parent_path().string();
    const std::size_t before = testing::openDescriptors(folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            ::close(testbedConnect(path));
            ADD_FAILURE() << "connected to a name that cannot exist";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::filename_too_long);
        }
    }
    EXPECT_EQ(testing::openDescriptors(folder), before);
}

// A reader that finds the same seed before and after its copy always holds one whole frame, however
// fast the writer goes.
TEST(TestbedScreenTest, EqualSeedsMeanAWholeFrame) {
    std::string name = "/obrisk-screen-test-" + std::to_string(::getpid());
    TestbedScreenWriter writer(name, 64, 48, 77);
    TestbedScreenReader reader(name);
    EXPECT_EQ(reader.width(), 64u);
    EXPECT_EQ(reader.height(), 48u);
    EXPECT_EQ(reader.surfaceID(), 77u);
    EXPECT_EQ(reader.format(), TestbedScreenLayout::bgra);
    std::uint32_t firstSeed = reader.seed();
    std::atomic<bool> done{false};
    std::thread painter([&] {
        std::vector<std::uint8_t> frame(writer.bytesPerRow() * writer.height());
        for (int n = 1; !done; ++n) {
            std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(n));
            writer.publish(frame.data());
        }
    });
    int whole = 0;
    std::vector<std::uint8_t> copy(reader.bytesPerRow() * reader.height());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (whole < 200 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(reader.lock());
        std::uint32_t before = reader.seed();
        std::memcpy(copy.data(), reader.pixels(), copy.size());
        if (reader.seed() != before || before == firstSeed) {
            continue; // torn (the caller retries), or still the black first frame
        }
        ++whole;
        EXPECT_EQ(before % 2, 0u);
        auto odd = std::find_if(copy.begin(), copy.end(), [&](std::uint8_t b) { return b != copy[0]; });
        EXPECT_EQ(odd, copy.end()) << "byte " << (odd - copy.begin()) << " is "
                                   << int(odd == copy.end() ? 0 : *odd) << " where the frame is "
                                   << int(copy[0]) << ", seed " << before;
    }
    done = true;
    painter.join();
    EXPECT_GT(whole, 0);
    EXPECT_GT(reader.seed(), firstSeed);
    EXPECT_EQ(reader.frame() * 2 + firstSeed, reader.seed());
}

// A reader's pages of the screen given back leave this process, and the next read finds the frame
// drawn since, whole.
TEST(TestbedScreenTest, PagesGivenBackAreReadAgainAsTheCurrentFrame) {
    const std::string name = "/obrisk-screen-given-" + std::to_string(::getpid());
    TestbedScreenWriter writer(name, 256, 256, 9);
    TestbedScreenReader reader(name);
    const auto mapped = reinterpret_cast<std::uintptr_t>(reader.pixels()) - TestbedScreenLayout::headerSize;
    auto resident = [&] {
        return residentKiB(residentMappings([&](const ResidentMapping& m) { return m.start == mapped; }));
    };
    const std::size_t size = writer.bytesPerRow() * writer.height();
    auto shows = [&](std::uint8_t shade) {
        EXPECT_TRUE(reader.lock());
        std::vector<std::uint8_t> copy(reader.pixels(), reader.pixels() + size);
        return std::all_of(copy.begin(), copy.end(), [&](std::uint8_t b) { return b == shade; });
    };
    writer.publish(std::vector<std::uint8_t>(size, 0x11).data());
    EXPECT_TRUE(shows(0x11));
    EXPECT_GE(resident(), static_cast<long>(size / 1024));

    reader.giveBackPages();
    EXPECT_EQ(resident(), 0);
    writer.publish(std::vector<std::uint8_t>(size, 0x77).data());
    EXPECT_TRUE(shows(0x77));
    EXPECT_GE(resident(), static_cast<long>(size / 1024));
}

// A reader that opens a screen its writer is still making (the name there, the header not yet
// marked) waits for the writer; one that stays unmarked is refused as malformed.
TEST(TestbedScreenTest, AReaderWaitsForAScreenStillBeingMade) {
    const std::string name = "/obrisk-screen-made-" + std::to_string(::getpid());
    auto unmarked = [&] {
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(TestbedScreenLayout::headerSize + 64 * 4 * 48)), 0);
        ::close(fd);
    };
    unmarked();
    std::unique_ptr<TestbedScreenWriter> writer;
    std::thread making([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer = std::make_unique<TestbedScreenWriter>(name, 64, 48, 5);
    });
    std::unique_ptr<TestbedScreenReader> reader;
    EXPECT_NO_THROW(reader = std::make_unique<TestbedScreenReader>(name));
    making.join();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->width(), 64u);
    EXPECT_EQ(reader->surfaceID(), 5u);
    writer.reset();

    unmarked();
    try {
        TestbedScreenReader never(name);
        ADD_FAILURE() << "an unmarked screen was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPROTO);
    }
    ::shm_unlink(name.c_str());
}

// A frame rewrites only the rows that changed, and a reader holding an older copy learns which rows
// to copy again: the span over every frame since its copy, or nothing once the header lost track.
TEST(TestbedScreenTest, ChangedRowsBringAnOlderCopyUpToDate) {
    std::string name = "/obrisk-screen-rows-" + std::to_string(::getpid());
    TestbedScreenWriter writer(name, 8, 40, 5);
    TestbedScreenReader reader(name);
    std::vector<std::uint8_t> frame(writer.bytesPerRow() * writer.height());
    for (std::size_t i = 3; i < frame.size(); i += 4) {
        frame[i] = 255; // as the writer's first, black frame
    }
    auto paintRows = [&](std::size_t first, std::size_t last, std::uint8_t value) {
        for (std::size_t row = first; row < last; ++row) {
            std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(row * writer.bytesPerRow()), 4, value);
        }
        writer.publish(frame.data());
        return reader.seed();
    };
    std::uint32_t start = reader.seed();
    std::vector<std::uint8_t> copy(reader.pixels(), reader.pixels() + frame.size());

    std::uint32_t afterTwo = paintRows(2, 5, 9);
    std::uint32_t unchanged = paintRows(2, 5, 9);
    std::uint32_t afterThirty = paintRows(30, 31, 7);
    using Rows = TestbedScreenReader::Rows;
    EXPECT_EQ(reader.changedRows(start, afterTwo), (Rows{2, 5}));
    EXPECT_EQ(reader.changedRows(afterTwo, unchanged), Rows{});
    EXPECT_EQ(reader.changedRows(unchanged, afterThirty), (Rows{30, 31}));
    EXPECT_EQ(reader.changedRows(afterThirty, afterThirty), Rows{});

    // The older copy brought up to date by the span alone equals the frame shown.
    auto rows = reader.changedRows(start, afterThirty);
    ASSERT_EQ(rows, (Rows{2, 31}));
    std::size_t rowBytes = reader.bytesPerRow();
    std::memcpy(copy.data() + rows->first * rowBytes, reader.pixels() + rows->first * rowBytes,
                (rows->last - rows->first) * rowBytes);
    EXPECT_EQ(copy, frame);
    EXPECT_EQ(std::memcmp(reader.pixels(), frame.data(), frame.size()), 0);

    // Frames beyond what the header keeps, and seeds it never gave, mean a whole copy.
    for (std::uint32_t n = 0; n <= TestbedScreenLayout::damageSlots; ++n) {
        paintRows(0, 1, static_cast<std::uint8_t>(n));
    }
    EXPECT_EQ(reader.changedRows(start, reader.seed()), std::nullopt);
    EXPECT_EQ(reader.changedRows(afterTwo + 1, reader.seed()), std::nullopt);
    EXPECT_EQ(reader.changedRows(reader.seed() - 2, reader.seed()), (Rows{0, 1}));
}

} // namespace
} // namespace obrisk
