/* svcgate's readers of its command line and of launchd's listing. */
#include "svcgate_read.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int svcgate_valid_label(const char* label) {
    size_t length = strlen(label);
    if (length < 1 || length > SVCGATE_MAX_LABEL_LENGTH) {
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)label[i];
        int ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                 c == '.' || c == '_';
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

int svcgate_canonical_uuid(const char* text) {
    if (strlen(text) != SVCGATE_UUID_TEXT_LENGTH) {
        return 0;
    }
    for (int i = 0; i < SVCGATE_UUID_TEXT_LENGTH; ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return 0;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return 0;
        }
    }
    return 1;
}

int svcgate_read_pid(const char* text, long* pid) {
    char* end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 2 || value > 2147483647L) {
        return 0;
    }
    *pid = value;
    return 1;
}

int svcgate_listing_names_boot(char* listing, size_t length, long pid) {
    char expected[80];
    snprintf(expected, sizeof expected, "\tcreator = launchd_sim[%ld]", pid);
    int first = 1, first_matches = 0, creators = 0, creator_matches = 0;
    for (char* line = listing; line < listing + length;) {
        char* end = memchr(line, '\n', (size_t)(listing + length - line));
        if (!end) {
            end = listing + length; /* an unfinished last line */
        }
        *end = '\0';
        if (first) {
            first_matches = end < listing + length && strcmp(line, "system = {") == 0;
            first = 0;
        } else if (strncmp(line, "\tcreator = ", 11) == 0) {
            ++creators;
            creator_matches = end < listing + length && strcmp(line, expected) == 0;
        }
        line = end + 1;
    }
    return first_matches && creators == 1 && creator_matches;
}
