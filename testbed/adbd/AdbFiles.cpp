// The testbed Android device's file and identity tools, as a phone's toybox and run-as behave:
// base64 (wrapped at 76 characters; -d decodes), stat -c with its file types, pwd, dirname, basename,
// mkdir, rm, ls, cat, touch, unzip -l, sh (-c <script>, or the script on standard input) and
// run-as, which runs a command as a debuggable app, in its data folder, reaching only that folder
// of /data.

#include "AdbFiles.h"

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"
#include "AdbPackages.h"
#include "AdbShell.h"
#include "Runtime/Text.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// A character's position here is its six-bit value, which is what the decoder's find() relies on.
constexpr std::string_view adbBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `base64` as the device prints it: lines of `wrap` characters (0: one line), each ended by a line feed.
std::string adbBase64(std::string_view bytes, std::size_t wrap) {
    std::string text = text::base64(bytes);
    std::string wrapped;
    // A wrap of 0 steps by the whole text, so the loop runs once; a step of 0 would never end.
    // Sixty bytes encode to 80 characters, printed at wrap 76 as lines of 76 and 4. Empty input
    // prints nothing, not even a line feed.
    for (std::size_t at = 0; at < text.size(); at += wrap ? wrap : text.size()) {
        wrapped += text.substr(at, wrap ? wrap : text.size()) + "\n";
    }
    return wrapped;
}

// Decodes as the device's `base64 -d` does: white space skipped (and, when `lenient`, anything
// outside the alphabet), nothing for other characters or text after the closing "=", and no
// complaint about missing padding or a lone last character.
std::optional<std::string> adbUnbase64(std::string_view text, bool lenient) {
    std::string bytes;
    // Holds the values read so far, newest in the low bits; `bits` counts those not yet written
    // out. For "TWE=", T and W (19, 22) make 1238 with 12 bits, and 1238 >> 4 gives 77, "M". E (4)
    // brings the 4 left over to 10, which gives "a", and the last 2 bits are dropped. Older bits
    // shift out of the unsigned value harmlessly, as the mask takes only the low eight.
    std::uint32_t group = 0;
    int bits = 0;
    bool ended = false;
    for (char c : text) {
        auto value = adbBase64Alphabet.find(c);
        if (c == '=') {
            ended = true;
        } else if (value != std::string_view::npos) {
            // Text after "=" is refused even when lenient, while further "=" characters pass.
            if (ended) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes += static_cast<char>((group >> bits) & 0xFF);
            }
        } else if (!std::isspace(static_cast<unsigned char>(c)) && !lenient) {
            return std::nullopt;
        }
    }
    return bytes;
}

// stat's %F: the file type as toybox names it.
std::string adbFileType(const struct ::stat& status) {
    // The type bits are a field to compare as a whole, not separate flags, hence the mask.
    // "symbolic link" can only come from an lstat result, since stat follows the link.
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR:
        return "directory";
    case S_IFLNK:
        return "symbolic link";
    case S_IFCHR:
        return "character device";
    case S_IFBLK:
        return "block device";
    case S_IFSOCK:
        return "socket";
    case S_IFIFO:
        return "FIFO (named pipe)";
    default:
        return status.st_size == 0 ? "regular empty file" : "regular file";
    }
}

// A file's bytes for `name` ("-" is standard input); nothing (with the tool's complaint) when it
// cannot be read.
std::optional<std::string> adbReadFile(const std::string& name, const std::string& path,
                                       const std::string& input, AdbShellIO& io, const AdbFileSystem& files) {
    // Tested before the path is resolved, so a file really named "-" has to be given as "./-".
    if (path == "-") {
        return input;
    }
    auto host = files.hostPath(io, path);
    std::error_code error;
    // No host path means that the path is not for this user to reach; a path that is merely
    // missing still resolves and fails at the open below.
    if (!host) {
        io.err(name + ": " + path + ": Permission denied\n");
        return std::nullopt;
    }
    // Checked before opening, because on Linux a directory can be opened for reading and fails
    // only at the read, which would look like an empty file.
    if (fs::is_directory(*host, error)) {
        io.err(name + ": " + path + ": Is a directory\n");
        return std::nullopt;
    }
    std::ifstream in(*host, std::ios::binary);
    if (!in) {
        io.err(name + ": " + path + ": No such file or directory\n");
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// Collects the options in whatever order they come, then encodes or decodes one source. Words that
// match no option count as files, including "-", which adbReadFile takes as standard input.
int adbBase64Command(const AdbArgs& args, const std::string& input, AdbShellIO& io,
                     const AdbFileSystem& fileSystem) {
    auto readFile = [&](const std::string& path) {
        return adbReadFile(args[0], path, input, io, fileSystem);
    };
    bool decode = false, lenient = false;
    std::size_t wrap = 76;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-d" || args[i] == "--decode") {
            decode = true;
        } else if (args[i] == "-i") {
            // The exact "-w" has to be tested before the prefix, which it also matches. Both "-w
            // 0" and "-w0" give one unwrapped line.
            lenient = true;
        } else if (args[i] == "-w" && i + 1 < args.size()) {
            wrap = static_cast<std::size_t>(std::atoi(args[++i].c_str()));
        } else if (args[i].starts_with("-w")) {
            wrap = static_cast<std::size_t>(std::atoi(args[i].c_str() + 2));
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() > 1) {
        io.err("base64: max 1 argument\n");
        return 1;
    }
    auto bytes = readFile(files.empty() ? "-" : files[0]);
    if (!bytes) {
        return 1;
    }
    if (!decode) {
        io.out(adbBase64(*bytes, wrap));
        return 0;
    }
    // The whole input is decoded before anything is printed, so bad input yields only the
    // complaint and no partial bytes.
    auto decoded = adbUnbase64(*bytes, lenient);
    if (!decoded) {
        io.err("base64: bad input\n");
        return 1;
    }
    io.out(*decoded);
    return 0;
}

// Gathers the operands first, then expands the format once for each file. A file that fails is
// reported and passed over; the others are still printed, and the final status stays 1.
int adbStatCommand(const AdbArgs& args, AdbShellIO& io, const AdbFileSystem& fileSystem) {
    std::string format;
    bool follow = false;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "-c" || args[i] == "--format") && i + 1 < args.size()) {
            // The line feed is part of the stored format, so a format given with -c is not empty
            // here and the default below applies only when there was none.
            format = args[++i] + "\n";
        } else if (args[i] == "-L") {
            follow = true;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        io.err("stat: Needs 1 argument\n");
        return 1;
    }
    int status = 0;
    for (const auto& file : files) {
        auto host = fileSystem.hostPath(io, file);
        struct ::stat info { };
        // A refused path short-circuits before host is dereferenced, and the message then tells
        // the two failures apart. Without -L a symbolic link is described itself, not its target.
        if (!host || (follow ? ::stat(host->c_str(), &info) : ::lstat(host->c_str(), &info)) != 0) {
            io.err("stat: '" + file + "': " + (host ? "No such file or directory" : "Permission denied") +
                   "\n");
            status = 1;
            continue;
        }
        if (format.empty()) {
            format = "  File: %n\n  Size: %s\t%F\n";
        }
        std::string line;
        for (std::size_t i = 0; i < format.size(); ++i) {
            // A "%" as the last character has no letter after it and is copied as it stands;
            // otherwise the switch consumes the next character. For an empty file, "%s %F" gives
            // "0 regular empty file".
            if (format[i] != '%' || i + 1 == format.size()) {
                line += format[i];
                continue;
            }
            switch (format[++i]) {
            case 'F':
                line += adbFileType(info);
                break;
            case 's':
                line += std::to_string(info.st_size);
                break;
            case 'n':
                line += file;
                break;
            case 'a': {
                char mode[8];
                // 07777 keeps the permission bits with set-uid, set-gid and sticky, and drops the
                // file type: octal 100755 prints as 755. At most four digits come out, so the
                // buffer is large enough.
                std::snprintf(mode, sizeof mode, "%o", info.st_mode & 07777);
                line += mode;
                break;
            }
            case 'Y':
                line += std::to_string(info.st_mtime);
                break;
            case '%':
                line += '%';
                break;
            default:
                line += '?';
            }
        }
        io.out(line);
    }
    return status;
}

// dirname and basename.
int adbPathPart(const AdbArgs& args, AdbShellIO& io) {
    const std::string& name = args[0];
    if (args.size() < 2) {
        io.err(name + ": Needs 1 argument\n");
        return 1;
    }
    std::string path = args[1];
    // Trailing slashes are not part of the name, but "/" alone has to stay. "/a/b/" becomes
    // "/a/b", giving "b" for basename and "/a" for dirname.
    while (path.size() > 1 && path.ends_with("/")) {
        path.pop_back();
    }
    std::size_t slash = path.rfind('/');
    if (name == "basename") {
        io.out((slash == std::string::npos || path == "/" ? path : path.substr(slash + 1)) + "\n");
    } else {
        // Without a slash the folder is ".", and a slash at position 0 is the root itself: "a"
        // gives ".", "/a" gives "/". Cutting at 0 would print an empty line instead.
        io.out((slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash)) + "\n");
    }
    return 0;
}

int adbShCommand(const AdbArgs& args, const std::string& input, AdbShellIO& io, AdbShell& shell) {
    // A shell of its own: its variables and exit end with it; it starts where its caller is.
    AdbShellIO inner = io;
    std::string script;
    if (args.size() > 2 && args[1] == "-c") {
        script = args[2];
        // With -c the script comes from the arguments, so standard input is still there for the
        // commands in it.
        inner.stdinText = input;
    } else if (args.size() == 1) {
        script = input;
        // Standard input was the script, so its commands must not read the same text again as
        // their input.
        inner.stdinText.clear();
    } else {
        io.err("sh: can't open '" + args[1] + "': No such file or directory\n");
        return 127;
    }
    return shell.run(script, inner);
}

// Runs its checks in order, each with its own message: user, known package, debuggable, data
// folder present. The command starts only after they have all passed, and its status becomes
// run-as's own.
int adbRunAs(const AdbArgs& args, const std::string& input, AdbShellIO& io, const AdbFileSystem& files,
             AdbPackages& packages, const AdbCommandTable& commands) {
    // run-as <package> [--user 0] [<command>...]: as the app, in its data folder; debuggable
    // packages only. Without a command, a shell reading standard input.
    if (args.size() < 2) {
        io.err("usage: run-as <package-name> [--user <uid>] <command> [<args>]\n");
        return 1;
    }
    const std::string package = args[1];
    // Index of the first word of the command. For "run-as p --user 0 ls -l" it moves from 2 to 4,
    // leaving "ls -l".
    std::size_t at = 2;
    if (at + 1 < args.size() && args[at] == "--user") {
        if (args[at + 1] != "0") {
            io.err("run-as: unknown user: " + args[at + 1] + "\n");
            return 1;
        }
        at += 2;
    }
    auto uids = packages.uids();
    if (!uids.contains(package)) {
        io.err("run-as: unknown package: " + package + "\n");
        return 1;
    }
    auto manifest = packages.manifest(package);
    if (!manifest || !manifest->debuggable) {
        io.err("run-as: package not debuggable: " + package + "\n");
        return 1;
    }
    // The package is passed as the user too, since hostPath refuses an app's folder to everyone
    // but that app.
    auto folder = files.hostPath(AdbFileSystem::appDataFolder(package), package);
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) {
        io.err("run-as: couldn't chdir to " + AdbFileSystem::appDataFolder(package) + "\n");
        return 1;
    }
    // Only the copy changes user and folder, so the caller's shell keeps its own after the
    // command. app.user is what the file tools' path checks go by, and relative paths start from
    // app.cwd.
    AdbShellIO app = io;
    app.user = package;
    app.cwd = AdbFileSystem::appDataFolder(package);
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (rest.empty()) {
        // A lone "sh" has no -c, so adbShCommand takes its script from the input passed on here.
        rest = {"sh"};
    }
    // Going back through the table lets the app use the same commands as the shell, under its own
    // user.
    return commands.run(rest, input, app);
}

// The app's own identity, inside run-as.
int adbIdAsApp(AdbShellIO& io, AdbPackages& packages) {
    int uid = packages.uids()[io.user];
    // App uids are numbered from 10000 and the name carries the offset: uid 10123 is u0_a123.
    std::string user = "u0_a" + std::to_string(uid - 10'000);
    io.out("uid=" + std::to_string(uid) + "(" + user + ") gid=" + std::to_string(uid) + "(" + user +
           ") groups=" + std::to_string(uid) + "(" + user + ") context=u:r:runas_app:s0\n");
    return 0;
}

// mkdir, rm, ls, cat and touch.
int adbFileTool(const AdbArgs& args, const std::string& input, AdbShellIO& io, const AdbFileSystem& files) {
    // Handles the operands one after another in a single loop, with a branch for each tool. A
    // failing operand sets status to 1 and the loop goes on, so later operands are still handled.
    const std::string& name = args[0];
    bool flags = false;
    std::optional<fs::perms> mode;
    int status = 0;
    // True when no word names a source: only options, or nothing at all. "-" counts as a source,
    // because the loop prints the input at its place among the files.
    if (name == "cat" && std::none_of(args.begin() + 1, args.end(), [](const std::string& word) {
            return !word.starts_with("-") || word == "-";
        })) {
        io.out(input); // no file: standard input
        return 0;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Has to come before the option test below, which would skip "-" as a flag.
        if (args[i] == "-" && name == "cat") {
            io.out(input);
            continue;
        }
        // "mkdir -m <mode>": the mode is the option's, not a folder to make.
        if (name == "mkdir" && args[i] == "-m" && i + 1 < args.size()) {
            // The mode is read as octal, so "770" means rwxrwx---. The mask drops bits that are
            // not permissions.
            mode = static_cast<fs::perms>(std::strtoul(args[++i].c_str(), nullptr, 8)) & fs::perms::mask;
            continue;
        }
        // Options are skipped here wherever they stand; the branches that depend on one look it up
        // in args with adbHasFlag, so "rm x -r" works like "rm -r x".
        if (args[i].starts_with("-")) {
            flags = true;
            continue;
        }
        auto host = files.hostPath(io, args[i]);
        std::error_code error;
        if (!host) {
            io.err(name + ": " + args[i] + ": Permission denied\n");
            status = 1;
        } else if (name == "mkdir") {
            // create_directories returns false when the folder is already there, so with -p
            // success is read from error instead. Without -p that false is wanted: an existing
            // folder is a failure.
            bool made = adbHasFlag(args, "-p") ? (fs::create_directories(*host, error), !error)
                                               : fs::create_directory(*host, error);
            if (!made && !(adbHasFlag(args, "-p") && fs::is_directory(*host))) {
                io.err("mkdir: '" + args[i] +
                       "': " + (fs::exists(*host) ? "File exists" : "No such file or directory") + "\n");
                status = 1;
            } else if (made && mode) {
                // Set explicitly after creation, so the umask does not reduce it. With -p only the
                // last folder of the path gets the mode; parents made on the way keep the default.
                fs::permissions(*host, *mode, error);
            }
        } else if (name == "rm") {
            bool recursive = adbHasFlag(args, "-r") || adbHasFlag(args, "-rf") || adbHasFlag(args, "-fr");
            bool force = adbHasFlag(args, "-f") || adbHasFlag(args, "-rf") || adbHasFlag(args, "-fr");
            // Looks at the link and not its target, so a dangling symbolic link counts as existing
            // and can be removed.
            if (!fs::exists(fs::symlink_status(*host))) {
                if (!force) {
                    io.err("rm: " + args[i] + ": No such file or directory\n");
                    status = 1;
                }
            } else if (fs::is_directory(*host) && !recursive) {
                io.err("rm: " + args[i] + ": Is a directory\n");
                status = 1;
            } else {
                fs::remove_all(*host, error);
            }
        } else if (name == "ls") {
            if (fs::is_directory(*host)) {
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(*host, error)) {
                    names.push_back(entry.path().filename().string());
                }
                // directory_iterator gives entries in no particular order; sorting keeps the
                // listing the same from run to run.
                std::sort(names.begin(), names.end());
                for (const auto& entry : names) {
                    io.out(entry + "\n");
                }
            } else if (fs::exists(*host)) {
                io.out(args[i] + "\n");
            } else {
                io.err("ls: " + args[i] + ": No such file or directory\n");
                status = 1;
            }
        } else if (name == "cat") {
            std::ifstream in(*host, std::ios::binary);
            if (!in || fs::is_directory(*host)) {
                io.err("cat: " + args[i] + ": No such file or directory\n");
                status = 1;
            } else {
                std::ostringstream text;
                text << in.rdbuf();
                io.out(text.str());
            }
        } else {
            // touch: opening for append creates a missing file and leaves the contents of an
            // existing one, which a plain open for output would empty. The temporary closes the
            // file at once.
            std::ofstream(*host, std::ios::app);
        }
    }
    (void)flags;
    return status;
}

// "unzip -l <path>": the package file's entries as Info-ZIP lists them. A path with a character
// outside letters, digits and "._/-=+~" is refused before anything is opened, as one that is not there.
int adbListZip(const AdbArgs& args, AdbShellIO& io, const AdbFileSystem& files) {
    if (args.size() != 3 || args[1] != "-l") {
        io.err("usage: unzip -l FILE\n");
        return 10;
    }
    const std::string& path = args[2];
    // Shared by the refused, unreachable and absent cases, so they cannot be told apart from the
    // answer: same message, same status 9.
    auto missing = [&] {
        io.err("unzip:  cannot find or open " + path + ", " + path + ".zip or " + path + ".ZIP.\n");
        return 9;
    };
    if (path.empty() || !adbSafeWord(path, "/-=+~")) {
        return missing();
    }
    const auto host = files.hostPath(io, path);
    std::error_code error;
    // Checked before zip_open, so a failure there is about the contents of an existing file and
    // gets the other message.
    if (!host || !fs::is_regular_file(*host, error)) {
        return missing();
    }
    int failure = 0;
    zip_t* archive = zip_open(host->c_str(), ZIP_RDONLY, &failure);
    if (!archive) {
        io.err("  End-of-central-directory signature not found.\nunzip:  cannot find zipfile directory in " +
               path + ".\n");
        return 9;
    }
    std::string out =
        "Archive:  " + path + "\n  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t entry;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &entry) != 0) {
            continue;
        }
        // tm counts years from 1900 and months from 0, so March 2024 is held as 124 and 2 and has
        // to be adjusted when printed.
        std::tm when{};
        const std::time_t stamp = entry.mtime;
        localtime_r(&stamp, &when);
        char line[96];
        std::snprintf(line, sizeof line, "%9llu  %04d-%02d-%02d %02d:%02d   ",
                      static_cast<unsigned long long>(entry.size), when.tm_year + 1900, when.tm_mon + 1,
                      when.tm_mday, when.tm_hour, when.tm_min);
        // The name is appended outside `line`, whose fixed size fits the numeric columns but not a
        // name of unknown length. It is copied here because entry.name belongs to the archive and
        // is gone after zip_close.
        out += line + std::string(entry.name) + "\n";
        total += entry.size;
    }
    zip_close(archive);
    char summary[96];
    // The total uses the same nine-character width as the entries, which keeps it under the Length
    // column.
    std::snprintf(summary, sizeof summary, "%9llu                     %lld file%s\n",
                  static_cast<unsigned long long>(total), static_cast<long long>(count),
                  count == 1 ? "" : "s");
    io.out(out + "---------                     -------\n" + summary);
    return 0;
}
} // namespace

// The handlers keep references to files, shell, packages and the table itself, so these must
// outlive every call made through the table. A handler returns its exit status, or an empty
// optional when it does not take the call.
void adbAddFileCommands(AdbCommandTable& commands, const AdbFileSystem& files, AdbShell& shell,
                        AdbPackages& packages) {
    commands.add("base64", [&files](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
        return std::optional(adbBase64Command(args, input, io, files));
    });
    commands.add("stat", [&files](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbStatCommand(args, io, files));
    });
    commands.add("pwd", [](const AdbArgs&, const std::string&, AdbShellIO& io) {
        io.out(io.cwd + "\n");
        return std::optional(0);
    });
    // One handler serves both names; adbPathPart picks the result by args[0].
    for (const char* name : {"dirname", "basename"}) {
        commands.add(name, [](const AdbArgs& args, const std::string&, AdbShellIO& io) {
            return std::optional(adbPathPart(args, io));
        });
    }
    for (const char* name : {"sh", "/system/bin/sh"}) {
        commands.add(name, [&shell](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
            return std::optional(adbShCommand(args, input, io, shell));
        });
    }
    commands.add("run-as", [&files, &packages, &commands](const AdbArgs& args, const std::string& input,
                                                          AdbShellIO& io) {
        return std::optional(adbRunAs(args, input, io, files, packages, commands));
    });
    commands.add("id", [&packages](const AdbArgs&, const std::string&, AdbShellIO& io) -> std::optional<int> {
        // An empty user is the shell, which has no package uid to look up, so this handler
        // declines. Inside run-as the user is the package name.
        if (io.user.empty()) {
            return std::nullopt;
        }
        return adbIdAsApp(io, packages);
    });
    for (const char* name : {"mkdir", "rm", "ls", "cat", "touch"}) {
        commands.add(name, [&files](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
            return std::optional(adbFileTool(args, input, io, files));
        });
    }
    commands.add("unzip", [&files](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbListZip(args, io, files));
    });
}

} // namespace obrisk::testbed
