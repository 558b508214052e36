#include "App/Control/MainLoop.h"
#include "App/Performance/MemoryPressureWatch.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk::testing {
namespace {

TEST(MemoryPressureWatchEvents, TheStrongerTriggerWinsAndAQuietSpellEndsInNormalOnce) {
    using P = MemoryPressure;
    struct Case {
        bool warning;
        bool critical;
        P last;
        std::optional<P> reported;
    } cases[] = {
        {true, false, P::normal, P::warning},  {false, true, P::warning, P::critical},
        {true, true, P::normal, P::critical},  {false, false, P::critical, P::normal},
        {false, false, P::warning, P::normal}, {false, false, P::normal, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryPressureWatch::event(c.warning, c.critical, c.last), c.reported)
            << c.warning << c.critical << static_cast<int>(c.last);
    }
}

// The kernel's own triggers where the system offers them; a file that is no pressure file ends the
// watch quietly instead of spinning, and a missing one starts none.
TEST(MemoryPressureWatchSources, StartsOnTheSystemsTriggersAndStopsWhenDropped) {
    MainLoop loop;
    int events = 0;
    auto count = [&events](MemoryPressure) { ++events; };
    EXPECT_FALSE(MemoryPressureWatch::start(loop.main.executor(), count, "/nonexistent/pressure/memory"));

    PrivateFolder folder{"pressure"};
    std::ofstream(folder.path() / "memory") << "";
    auto plain = MemoryPressureWatch::start(loop.main.executor(), count, folder.path() / "memory");
    ASSERT_TRUE(plain) << "a plain file takes the rules; its first wait ends the watch";
    plain.reset();

    auto system = MemoryPressureWatch::start(loop.main.executor(), count);
    if (!system) {
        GTEST_SKIP() << "this system offers no memory pressure triggers";
    }
    system.reset(); // wakes and joins its thread
    loop.main.poll();
}

} // namespace
} // namespace obrisk::testing
