#pragma once

// The secret-removal passes that end both the report redaction and the diagnostics scrub.
// Internal to the feedback code: pulls ICU's string header.

#include <unicode/unistr.h>

namespace obrisk {

// Applies the four secret rules in order; returns whether the text changed.
bool removeSecrets(icu::UnicodeString& text);

// The rule for keyed values alone ("client_secret: …"), as removeSecrets runs it, and as the one
// pattern that it must always agree with.
bool removeKeyedValues(icu::UnicodeString& text);
bool removeKeyedValuesWithOnePattern(icu::UnicodeString& text);

} // namespace obrisk
