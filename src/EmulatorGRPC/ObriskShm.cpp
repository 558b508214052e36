#include "EmulatorGRPC/ObriskShm.h"

#include <fcntl.h>
#include <sys/mman.h>

// shm_open is declared with a variable argument list on some systems; keeping the one call
// in a function of its own gives every caller a fixed signature.
extern "C" int obrisk_shm_create(const char* name, mode_t mode) {
    return shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}
