// The testbed Android device's file and identity tools, as a phone's toybox and run-as behave:
// base64 (wrapped at 76 characters; -d decodes), stat -c with its file types, pwd, dirname, basename,
// sh (-c <script>, or the script on standard input) and run-as, which runs a command as a
// debuggable app, in its data folder, reaching only that folder of /data.

#include "AdbDeviceImpl.h"
#include "Runtime/Text.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view adbBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `base64` as the device prints it: lines of `wrap` characters (0: one line), each ended by a line feed.
std::string adbBase64(std::string_view bytes, std::size_t wrap) {
    std::string text = text::base64(bytes);
    std::string wrapped;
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
    std::uint32_t group = 0;
    int bits = 0;
    bool ended = false;
    for (char c : text) {
        auto value = adbBase64Alphabet.find(c);
        if (c == '=') {
            ended = true;
        } else if (value != std::string_view::npos) {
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

} // namespace

std::optional<ApkManifest> AdbDevice::State::installedManifest(const std::string& package) const {
    std::ifstream in(options.root / "data/app" / package / "base.apk", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto read = readApk(bytes.str());
    auto* manifest = std::get_if<ApkManifest>(&read);
    return manifest && manifest->package == package ? std::optional(*manifest) : std::nullopt;
}

std::optional<int> AdbDevice::State::fileCommand(const std::vector<std::string>& args,
                                                 const std::string& input, AdbShellIO& io) {
    const std::string& name = args[0];
    // A file's bytes; nothing (with the tool's complaint) when it cannot be read.
    auto readFile = [&](const std::string& path) -> std::optional<std::string> {
        if (path == "-") {
            return input;
        }
        auto host = hostPath(io, path);
        std::error_code error;
        if (!host) {
            io.err(name + ": " + path + ": Permission denied\n");
            return std::nullopt;
        }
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
    };

    if (name == "base64") {
        bool decode = false, lenient = false;
        std::size_t wrap = 76;
        std::vector<std::string> files;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-d" || args[i] == "--decode") {
                decode = true;
            } else if (args[i] == "-i") {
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
        auto decoded = adbUnbase64(*bytes, lenient);
        if (!decoded) {
            io.err("base64: bad input\n");
            return 1;
        }
        io.out(*decoded);
        return 0;
    }
    if (name == "stat") {
        std::string format;
        bool follow = false;
        std::vector<std::string> files;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if ((args[i] == "-c" || args[i] == "--format") && i + 1 < args.size()) {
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
            auto host = hostPath(io, file);
            struct ::stat info { };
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
    if (name == "pwd") {
        io.out(io.cwd + "\n");
        return 0;
    }
    if (name == "dirname" || name == "basename") {
        if (args.size() < 2) {
            io.err(name + ": Needs 1 argument\n");
            return 1;
        }
        std::string path = args[1];
        while (path.size() > 1 && path.ends_with("/")) {
            path.pop_back();
        }
        std::size_t slash = path.rfind('/');
        if (name == "basename") {
            io.out((slash == std::string::npos || path == "/" ? path : path.substr(slash + 1)) + "\n");
        } else {
            io.out((slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash)) + "\n");
        }
        return 0;
    }
    if (name == "sh" || name == "/system/bin/sh") {
        // A shell of its own: its variables and exit end with it; it starts where its caller is.
        AdbShellIO inner = io;
        std::string script;
        if (args.size() > 2 && args[1] == "-c") {
            script = args[2];
            inner.stdinText = input;
        } else if (args.size() == 1) {
            script = input;
            inner.stdinText.clear();
        } else {
            io.err("sh: can't open '" + args[1] + "': No such file or directory\n");
            return 127;
        }
        return shell(script, inner);
    }
    if (name == "run-as") {
        // run-as <package> [--user 0] [<command>...]: as the app, in its data folder; debuggable
        // packages only. Without a command, a shell reading standard input.
        if (args.size() < 2) {
            io.err("usage: run-as <package-name> [--user <uid>] <command> [<args>]\n");
            return 1;
        }
        const std::string package = args[1];
        std::size_t at = 2;
        if (at + 1 < args.size() && args[at] == "--user") {
            if (args[at + 1] != "0") {
                io.err("run-as: unknown user: " + args[at + 1] + "\n");
                return 1;
            }
            at += 2;
        }
        auto uids = packageUIDs();
        if (!uids.contains(package)) {
            io.err("run-as: unknown package: " + package + "\n");
            return 1;
        }
        auto manifest = installedManifest(package);
        if (!manifest || !manifest->debuggable) {
            io.err("run-as: package not debuggable: " + package + "\n");
            return 1;
        }
        auto folder = hostPath(appDataFolder(package), package);
        std::error_code error;
        if (!folder || !fs::is_directory(*folder, error)) {
            io.err("run-as: couldn't chdir to " + appDataFolder(package) + "\n");
            return 1;
        }
        AdbShellIO app = io;
        app.user = package;
        app.cwd = appDataFolder(package);
        std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
        if (rest.empty()) {
            rest = {"sh"};
        }
        return command(rest, input, app);
    }
    if (name == "id" && !io.user.empty()) {
        int uid = packageUIDs()[io.user];
        std::string user = "u0_a" + std::to_string(uid - 10'000);
        io.out("uid=" + std::to_string(uid) + "(" + user + ") gid=" + std::to_string(uid) + "(" + user +
               ") groups=" + std::to_string(uid) + "(" + user + ") context=u:r:runas_app:s0\n");
        return 0;
    }
    return std::nullopt;
}

std::optional<std::string> AdbDevice::State::deviceFileText(const AdbShellIO& io, const std::string& path) {
    // The kernel's socket table is the device's own, not a file of its folder.
    if (devicePath(io, path) == "/proc/net/unix") {
        return unixSocketTable();
    }
    auto host = hostPath(io, path);
    std::error_code error;
    if (!host || !fs::is_regular_file(*host, error)) {
        return std::nullopt;
    }
    std::ifstream in(*host, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace obrisk::testbed
