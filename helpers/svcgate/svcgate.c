/* svcgate: switches launchd services of the booted simulator it runs in.
 *
 * It proves first that it runs in the simulator the caller named and that the
 * simulator's launchd is still the process the caller saw, so that a change never
 * lands on a simulator that rebooted meanwhile. It reports through its exit status
 * (sysexits values) and needs nothing but the C library. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "svcgate_read.h"

extern char** environ;

enum {
    EXIT_OK = 0,
    EXIT_USAGE = 64,
    EXIT_DATAERR = 65,
    EXIT_NOINPUT = 66,
    EXIT_TEMPFAIL = 75,
};

enum { MAX_LABELS = 8, MAX_LABEL_LENGTH = SVCGATE_MAX_LABEL_LENGTH };

/* The launchd listing read for the boot check; a longer one is refused. */
#define MAX_LISTING ((size_t)16 << 20)

static volatile sig_atomic_t stopped = 0;

/* The signal mask from before the stop signals and SIGCHLD were blocked. Every wait
 * unblocks them only atomically with the wait itself (sigsuspend, pselect), so a
 * signal that comes between a check of `stopped` and the wait is never lost: it stays
 * pending until the wait begins, and ends it at once. */
static sigset_t waiting_mask;

static void stop(int signal_number) {
    (void)signal_number;
    stopped = 1;
}

static void child_changed(int signal_number) {
    (void)signal_number;
}

static int watch_signals(void) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &blocked, &waiting_mask) != 0) {
        return 0;
    }
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGINT);
    sigdelset(&waiting_mask, SIGALRM);
    sigdelset(&waiting_mask, SIGCHLD);
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_handler = stop;
    sigemptyset(&handler.sa_mask);
    if (sigaction(SIGTERM, &handler, NULL) != 0 || sigaction(SIGINT, &handler, NULL) != 0 ||
        sigaction(SIGALRM, &handler, NULL) != 0) {
        return 0;
    }
    /* A handler of its own (not the default, which discards it) lets a child's exit end a
     * sigsuspend. */
    handler.sa_handler = child_changed;
    return sigaction(SIGCHLD, &handler, NULL) == 0;
}

/* Children start with every signal at its default and none blocked. */
static int child_attributes(posix_spawnattr_t* attributes) {
    if (posix_spawnattr_init(attributes) != 0) {
        return 0;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (posix_spawnattr_setsigmask(attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(attributes, &defaults) != 0 ||
        posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
        posix_spawnattr_destroy(attributes);
        return 0;
    }
    return 1;
}

static int child_exited(pid_t child) {
    for (;;) {
        if (stopped) {
            kill(child, SIGKILL);
        }
        int status = 0;
        pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (result < 0 && errno != EINTR) {
            return 0;
        }
        if (result == 0) {
            sigsuspend(&waiting_mask);
        }
    }
}

/* Reads the pipe to its end, at most `limit` bytes kept; 0 when stopped first or on a
 * read error. The caller frees *text. */
static int read_all(int fd, char** text, size_t* length, size_t limit) {
    size_t capacity = 65536, used = 0;
    char* buffer = malloc(capacity + 1);
    if (!buffer) {
        return 0;
    }
    for (;;) {
        if (stopped) {
            free(buffer);
            return 0;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        int ready = pselect(fd + 1, &readable, NULL, NULL, NULL, &waiting_mask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            free(buffer);
            return 0;
        }
        if (used == capacity) {
            if (capacity >= limit) {
                free(buffer);
                return 0;
            }
            char* larger = realloc(buffer, capacity * 2 + 1);
            if (!larger) {
                free(buffer);
                return 0;
            }
            buffer = larger;
            capacity *= 2;
        }
        ssize_t got = read(fd, buffer + used, capacity - used);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            free(buffer);
            return 0;
        }
        if (got == 0) {
            buffer[used] = '\0';
            *text = buffer;
            *length = used;
            return 1;
        }
        used += (size_t)got;
    }
}

static int matches_boot(const char* path, long pid) {
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    posix_spawnattr_t attributes;
    if (!child_attributes(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclose(&actions, fds[0]) != 0 ||
        posix_spawn_file_actions_addclose(&actions, fds[1]) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    char* argv[] = {(char*)path, "print", "system", NULL};
    pid_t child = -1;
    int rc = posix_spawn(&child, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    char* listing = NULL;
    size_t length = 0;
    int complete = read_all(fds[0], &listing, &length, MAX_LISTING);
    close(fds[0]);
    int exited = child_exited(child);
    if (!complete) {
        return 0;
    }
    int names_boot = svcgate_listing_names_boot(listing, length, pid);
    free(listing);
    return names_boot && exited && kill((pid_t)pid, 0) == 0;
}

static int write_overrides(const char* path, const char* action, char* const* labels, int count, long pid) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return 0;
    }
    if (posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    posix_spawnattr_t attributes;
    if (!child_attributes(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    pid_t children[MAX_LABELS];
    int started = 0;
    for (int i = 0; i < count; ++i) {
        if (stopped || kill((pid_t)pid, 0) != 0) {
            break;
        }
        char target[8 + MAX_LABEL_LENGTH];
        snprintf(target, sizeof target, "system/%s", labels[i]);
        char* argv[] = {(char*)path, (char*)action, target, NULL};
        int rc = posix_spawn(&children[started], path, &actions, &attributes, argv, environ);
        if (rc != 0) {
            fprintf(stderr, "Could not spawn launchctl for %s (error %d)\n", labels[i], rc);
            break;
        }
        ++started;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int result = started == count;
    if (started == 0) {
        return 0;
    }
    for (int i = 0; i < started; ++i) {
        if (!child_exited(children[i])) {
            fprintf(stderr, "Launchctl did not complete for %s\n", labels[i]);
            result = 0;
        }
    }
    return result;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--supports-enable") == 0) {
        fputs("enable-v1\n", stdout);
        return EXIT_OK;
    }
    if (argc < 2) {
        return EXIT_USAGE;
    }
    const char* action = "disable";
    char** words = argv + 1;
    int word_count = argc - 1;
    if (strcmp(argv[1], "--enable") == 0) {
        action = "enable";
        ++words;
        --word_count;
    }
    if (word_count < 3 || word_count > 2 + MAX_LABELS) {
        return EXIT_USAGE;
    }

    const char* udid_env = getenv("SIMULATOR_UDID");
    const char* root = getenv("SIMULATOR_ROOT");
    if (!udid_env || !root || root[0] != '/') {
        return EXIT_USAGE;
    }

    const char* udid = words[0];
    if (!svcgate_canonical_uuid(udid) || strcmp(udid_env, udid) != 0) {
        return EXIT_USAGE;
    }

    long pid = 0;
    if (!svcgate_read_pid(words[1], &pid)) {
        return EXIT_USAGE;
    }

    char** labels = words + 2;
    int label_count = word_count - 2;
    for (int i = 0; i < label_count; ++i) {
        if (!svcgate_valid_label(labels[i])) {
            return EXIT_USAGE;
        }
        for (int j = 0; j < i; ++j) {
            if (strcmp(labels[i], labels[j]) == 0) {
                return EXIT_USAGE;
            }
        }
    }

    char path[1024];
    int length = snprintf(path, sizeof path, "%s/bin/launchctl", root);
    if (length < 0 || length > 1023) {
        return EXIT_USAGE;
    }
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0) {
        return EXIT_USAGE;
    }

    if (!watch_signals()) {
        return EXIT_USAGE;
    }
    alarm(9);

    if (pid != (long)getppid() && !matches_boot(path, pid)) {
        fputs("The simulator launchd boot identity changed\n", stderr);
        return stopped ? EXIT_TEMPFAIL : EXIT_DATAERR;
    }
    int changed = write_overrides(path, action, labels, label_count, pid);
    if (stopped) {
        return EXIT_TEMPFAIL;
    }
    return changed ? EXIT_OK : EXIT_NOINPUT;
}
