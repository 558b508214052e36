#include "App/Panes/NetworkFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrisk {
namespace {

TEST(NetworkFormat, DurationsChangeUnitAtExactlyOneSecond) {
    struct Case {
        std::optional<double> milliseconds;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, ""}, {0, "0 ms"},        {12.0, "12 ms"},
        {999.9, "999 ms"},  {999.99, "999 ms"}, {1000, "1.0 s"},
        {1500, "1.5 s"},    {61234, "61.2 s"},  {600000, "600.0 s"},
        {-0.5, "0 ms"},     {-12.7, "-12 ms"},  {NAN, ""},
        {-INFINITY, ""},    {INFINITY, ""},     {-1e300, "-9223372036854775808 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkFormat::duration(c.milliseconds), c.text)
            << (c.milliseconds ? std::to_string(*c.milliseconds) : "none");
    }
}

} // namespace
} // namespace obrisk
