/* What svcgate reads from outside: the words of its command line and the listing
 * launchd prints of the system domain. Pure functions of their input, kept apart from
 * the process work so that they can be driven with any bytes. */
#ifndef SVCGATE_READ_H
#define SVCGATE_READ_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SVCGATE_MAX_LABEL_LENGTH = 128, SVCGATE_UUID_TEXT_LENGTH = 36 };

/* 1 to 128 bytes of letters, digits, "-", "." and "_". */
int svcgate_valid_label(const char* label);

/* True when `text` is a UUID in its canonical upper-case, hyphenated form: parsing it
 * and writing it back in upper case gives the same bytes. */
int svcgate_canonical_uuid(const char* text);

/* A process id in decimal, 2 to 2^31 - 1, with nothing before or after its digits but
 * what strtol skips. */
int svcgate_read_pid(const char* text, long* pid);

/* True when the `length` bytes of `listing` are launchd's print of the system domain
 * made by the launchd of `pid`: its first line is "system = {" and it has exactly one
 * creator line, "\tcreator = launchd_sim[<pid>]", each ended by a line feed. The lines
 * are cut in place: every line feed becomes a NUL, and so does listing[length], which
 * must be writable. */
int svcgate_listing_names_boot(char* listing, size_t length, long pid);

#ifdef __cplusplus
}
#endif

#endif
