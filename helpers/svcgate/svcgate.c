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
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum {
    EXIT_OK = 0,
    EXIT_USAGE = 64,
    EXIT_DATAERR = 65,
    EXIT_NOINPUT = 66,
    EXIT_TEMPFAIL = 75,
};

enum { MAX_LABELS = 8, MAX_LABEL_LENGTH = 128, UUID_TEXT_LENGTH = 36 };

static volatile sig_atomic_t stopped = 0;

static void stop(int signal_number) {
    (void)signal_number;
    stopped = 1;
}

static int valid_label(const char* label) {
    size_t length = strlen(label);
    if (length < 1 || length > MAX_LABEL_LENGTH) {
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

/* True when `text` is a UUID in its canonical upper-case, hyphenated form: parsing it
 * and writing it back in upper case gives the same bytes. */
static int canonical_uuid(const char* text) {
    if (strlen(text) != UUID_TEXT_LENGTH) {
        return 0;
    }
    for (int i = 0; i < UUID_TEXT_LENGTH; ++i) {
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

static int child_exited(pid_t child) {
    int status = 0;
    pid_t result;
    do {
        if (stopped) {
            kill(child, SIGKILL);
        }
        result = waitpid(child, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    if (posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclose(&actions, fds[0]) != 0 ||
        posix_spawn_file_actions_addclose(&actions, fds[1]) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    char* argv[] = {(char*)path, "print", "system", NULL};
    pid_t child = -1;
    int rc = posix_spawn(&child, path, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    FILE* stream = fdopen(fds[0], "r");
    if (!stream) {
        close(fds[0]);
        kill(child, SIGKILL);
        child_exited(child);
        return 0;
    }
    char expected[80];
    snprintf(expected, sizeof expected, "\tcreator = launchd_sim[%ld]\n", pid);
    char line[4096];
    int first = fgets(line, sizeof line, stream) != NULL && strcmp(line, "system = {\n") == 0;
    int creators = 0;
    int creator_matches = 0;
    while (!stopped && fgets(line, sizeof line, stream) != NULL) {
        if (strncmp(line, "\tcreator = ", 11) == 0) {
            ++creators;
            creator_matches = strcmp(line, expected) == 0;
        }
    }
    fclose(stream);
    int exited = child_exited(child);
    return first && creators == 1 && creator_matches && exited && kill((pid_t)pid, 0) == 0;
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
    pid_t children[MAX_LABELS];
    int started = 0;
    for (int i = 0; i < count; ++i) {
        if (stopped || kill((pid_t)pid, 0) != 0) {
            break;
        }
        char target[8 + MAX_LABEL_LENGTH];
        snprintf(target, sizeof target, "system/%s", labels[i]);
        char* argv[] = {(char*)path, (char*)action, target, NULL};
        int rc = posix_spawn(&children[started], path, &actions, NULL, argv, environ);
        if (rc != 0) {
            fprintf(stderr, "Could not spawn launchctl for %s (error %d)\n", labels[i], rc);
            break;
        }
        ++started;
    }
    posix_spawn_file_actions_destroy(&actions);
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
    if (!canonical_uuid(udid) || strcmp(udid_env, udid) != 0) {
        return EXIT_USAGE;
    }

    const char* pid_text = words[1];
    char* end = NULL;
    errno = 0;
    long pid = strtol(pid_text, &end, 10);
    if (errno != 0 || end == pid_text || *end != '\0' || pid < 2 || pid > 2147483647L) {
        return EXIT_USAGE;
    }

    char** labels = words + 2;
    int label_count = word_count - 2;
    for (int i = 0; i < label_count; ++i) {
        if (!valid_label(labels[i])) {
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

    /* No SA_RESTART: blocking waits and reads return early so the flag is seen. */
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_handler = stop;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;
    if (sigaction(SIGTERM, &handler, NULL) != 0 || sigaction(SIGINT, &handler, NULL) != 0 ||
        sigaction(SIGALRM, &handler, NULL) != 0) {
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
