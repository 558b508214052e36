#pragma once

#include <sys/types.h>

extern "C" {
// Creates the named POSIX shared-memory object for reading and writing, failing when the
// name is taken (EEXIST). Answers the descriptor, or -1 with errno set.
int obrisk_shm_create(const char* name, mode_t mode);
}
