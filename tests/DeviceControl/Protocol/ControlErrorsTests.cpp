/*
 * Checks how exceptions become the JSON error object of the control protocol, and how the error
 * values compare, hash and survive a JSON round trip. Each table row holds an exception and the
 * exact text it must encode to, so a changed code, kind name or key order fails the match.
 * Exceptions from outside the control error types are covered too, since they must still give a
 * code, a kind and a message.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace obrisk {
namespace {

std::string errorText(std::exception_ptr error) {
    return controlErrorJSON(error).encoded();
}

TEST(ControlErrorJSON, EveryFamilyMapsToItsCodeAndKind) {
    using K = ControlError::Kind;
    struct Case {
        std::exception_ptr error;
        const char* written;
    };
    // The two ControlInvalid kinds take codes of their own, -32602 and -32601, while a plain
    // std::runtime_error shares -32000 and "failed" with ControlError's failed kind. The failed
    // row with "" shows that an empty ControlError message passes through unchanged, unlike an
    // empty what() from a foreign exception.
    const Case cases[] = {
        {std::make_exception_ptr(ControlInvalid("x must be a string.")),
         R"({"code":-32602,"data":{"kind":"invalidParams"},"message":"x must be a string."})"},
        {std::make_exception_ptr(ControlInvalid(ControlInvalid::Kind::unknownMethod, "nope is not a tool.")),
         R"({"code":-32601,"data":{"kind":"unknownMethod"},"message":"nope is not a tool."})"},
        {std::make_exception_ptr(ControlError(K::unsupported, "u")),
         R"({"code":-32001,"data":{"kind":"unsupported"},"message":"u"})"},
        {std::make_exception_ptr(ControlError(K::unavailable, "u")),
         R"({"code":-32002,"data":{"kind":"unavailable"},"message":"u"})"},
        {std::make_exception_ptr(ControlError(K::notGranted, "u")),
         R"({"code":-32003,"data":{"kind":"notGranted"},"message":"u"})"},
        {std::make_exception_ptr(ControlError(K::busy, "u")),
         R"({"code":-32004,"data":{"kind":"busy"},"message":"u"})"},
        {std::make_exception_ptr(ControlError(K::notFound, "u")),
         R"({"code":-32005,"data":{"kind":"notFound"},"message":"u"})"},
        {std::make_exception_ptr(ControlError(K::timedOut, "slow")),
         R"({"code":-32006,"data":{"kind":"timedOut"},"message":"slow"})"},
        {std::make_exception_ptr(ControlError(K::failed, "")),
         R"({"code":-32000,"data":{"kind":"failed"},"message":""})"},
        {std::make_exception_ptr(Cancelled()),
         R"({"code":-32007,"data":{"kind":"cancelled"},"message":"The call was cancelled."})"},
        {std::make_exception_ptr(std::runtime_error("disk full")),
         R"({"code":-32000,"data":{"kind":"failed"},"message":"disk full"})"},
    };
    for (const auto& c : cases) {
        // An exception_ptr prints nothing useful on failure, so the expected text identifies the
        // row.
        SCOPED_TRACE(c.written);
        EXPECT_EQ(errorText(c.error), c.written);
    }
}

TEST(ControlErrorJSON, ForeignErrorsWithoutADescriptionStillSaySomething) {
    struct Silent : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    // Three inputs without usable text: an empty what(), a thrown int that has no what(), and a
    // null exception_ptr. The null one must be caught before any rethrow, because
    // std::rethrow_exception on null is undefined behaviour.
    for (auto error :
         {std::make_exception_ptr(Silent()), std::make_exception_ptr(42), std::exception_ptr()}) {
        auto json = controlErrorJSON(error);
        EXPECT_EQ(*json["code"], JSONValue(-32000));
        EXPECT_EQ(*(*json["data"])["kind"], JSONValue("failed"));
        ASSERT_TRUE(json["message"]->asString());
        EXPECT_FALSE(json["message"]->asString()->empty());
    }
    // The message for 42 has to contain the type of the thrown value, the one thing known about
    // it.
    EXPECT_NE(controlErrorJSON(std::make_exception_ptr(42))["message"]->asString()->find("int"),
              std::string::npos);
}

TEST(ControlErrorValue, EqualityHashAndObjectForm) {
    EXPECT_NE(ControlError::busy("x"), ControlError::notFound("x"));
    EXPECT_EQ(ControlError::busy("x"), ControlError(ControlError::Kind::busy, "x"));
    EXPECT_EQ(std::hash<ControlError>{}(ControlError::busy("x")),
              std::hash<ControlError>{}(ControlError::busy("x")));
    EXPECT_EQ(ControlError::failed("f").code(), -32000);
    EXPECT_EQ(ControlError::notGranted("f").kindText(), "notGranted");

    auto error = ControlError::timedOut("late");
    EXPECT_EQ(error.toJSON().encoded(), R"({"timedOut":{"_0":"late"}})");
    EXPECT_EQ(ControlError::fromJSON(error.toJSON()), error);
    // An unknown key such as "other" is ignored as long as exactly one known kind is present.
    EXPECT_EQ(ControlError::fromJSON(JSONValue::parse(R"({"busy":{"_0":"b"},"other":1})")),
              ControlError::busy("b"));
    // In order: two kinds at once, no kind, a missing _0, a _0 that is not a string, a kind in the
    // wrong case, and a bare string in place of an object.
    const char* bad[] = {R"({"busy":{"_0":"b"},"failed":{"_0":"f"}})",
                         R"({})",
                         R"({"busy":{}})",
                         R"({"busy":{"_0":3}})",
                         R"({"Busy":{"_0":"b"}})",
                         R"("busy")"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ControlError::fromJSON(JSONValue::parse(text)), JSONDecodeError);
    }
    // The one-argument constructor means invalidParams, and the kind takes part in equality even
    // when the messages match.
    EXPECT_EQ(ControlInvalid("m"), ControlInvalid(ControlInvalid::Kind::invalidParams, "m"));
    EXPECT_NE(ControlInvalid("m"), ControlInvalid(ControlInvalid::Kind::unknownMethod, "m"));
}

} // namespace
} // namespace obrisk
