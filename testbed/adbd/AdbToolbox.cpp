// The device shell's own tools, as a phone's toybox has them: printf, test and [, true, false,
// exit, echo, id, whoami, sleep, grep, head, tail and wc -l.

#include "AdbToolbox.h"

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

// %s, %d and %% conversions, \n \t \\ escapes; the format repeats while arguments remain.
int adbPrintf(const AdbArgs& args, AdbShellIO& io) {
    // %s, %d and %% conversions, \n \t \\ escapes; the format repeats while arguments remain.
    std::string text;
    // Index 0 holds the tool's name and 1 the format, so values start at 2. The index lives
    // outside the loop, so a repeated format carries on with the next value: the format "%s\n"
    // with a and b prints a and b on two lines.
    std::size_t next = 2;
    // The test comes after the body, so a format without arguments is still printed once.
    do {
        const std::string& format = args[1];
        for (std::size_t i = 0; i < format.size(); ++i) {
            char c = format[i];
            if (c == '\\' && i + 1 < format.size()) {
                char e = format[++i];
                // Any other escaped character stands for itself, which is how a doubled backslash
                // becomes one.
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else if (c == '%' && i + 1 < format.size()) {
                char conversion = format[++i];
                if (conversion == '%') {
                    text += '%';
                } else {
                    // A conversion with no argument left reads an empty value: %s then prints
                    // nothing and %d prints 0.
                    std::string value = next < args.size() ? args[next++] : "";
                    text += conversion == 'd' ? std::to_string(std::atoi(value.c_str())) : value;
                }
            } else {
                text += c;
            }
        }
    } while (next < args.size());
    io.out(text);
    return 0;
}

// The number of operands picks the form of the test, and a form not listed here doesn't hold. The
// status is 0 when the test holds, 1 when it doesn't and 2 when [ lacks its closing bracket.
int adbTest(const AdbArgs& args, AdbShellIO& io, const AdbFileSystem& files) {
    const std::string& name = args[0];
    // Without the name, and for [ without the closing bracket, both spellings leave the same
    // operands to the checks below.
    AdbArgs test(args.begin() + 1, args.end());
    if (name == "[") {
        if (test.empty() || test.back() != "]") {
            io.err("[: missing ]\n");
            return 2;
        }
        test.pop_back();
    }
    bool holds = false;
    std::error_code error;
    if (test.size() == 2 && (test[0] == "-d" || test[0] == "-f" || test[0] == "-e")) {
        // A path with no host counterpart makes the test fail instead of being an error, and the
        // overloads taking an error code don't throw for an unreadable one.
        auto host = files.hostPath(io, test[1]);
        holds = host && (test[0] == "-d"   ? fs::is_directory(*host, error)
                         : test[0] == "-f" ? fs::is_regular_file(*host, error)
                                           : fs::exists(*host, error));
    } else if (test.size() == 2 && (test[0] == "-n" || test[0] == "-z")) {
        // Emptiness has to agree with the flag: for -n and "abc" both sides are false, so the test
        // holds.
        holds = test[1].empty() == (test[0] == "-z");
    } else if (test.size() == 3 && (test[1] == "=" || test[1] == "!=")) {
        // Here too both sides have to agree: a != b compares false with false and holds.
        holds = (test[0] == test[2]) == (test[1] == "=");
    } else if (test.size() == 1) {
        holds = !test[0].empty();
    }
    return holds ? 0 : 1;
}

int adbEcho(const AdbArgs& args, AdbShellIO& io) {
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) {
        text += (i > 1 ? " " : "") + args[i];
    }
    io.out(text + "\n");
    return 0;
}

// grep [-v] [-F] [-m <count>] <pattern> [files]: standard input when no file is named.
int adbGrep(const AdbArgs& args, const std::string& input, AdbShellIO& io, const AdbFileSystem& files) {
    bool invert = adbHasFlag(args, "-v"), fixed = adbHasFlag(args, "-F");
    std::string pattern, text = input;
    std::size_t most = std::string::npos; // -m: stop after this many matching lines
    // The first argument without a dash is the pattern and ends the loop, so -m counts only before
    // it, and what follows it is taken as file names.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-m" && i + 1 < args.size()) {
            // A negative count becomes 0, and with 0 no line is read and the status is 1.
            most = static_cast<std::size_t>(std::max(0, std::atoi(args[++i].c_str())));
        } else if (args[i].starts_with("-m") && args[i].size() > 2) {
            most = static_cast<std::size_t>(std::max(0, std::atoi(args[i].c_str() + 2)));
        } else if (!args[i].starts_with("-")) {
            pattern = args[i];
            // Files after the pattern are read in place of the standard input.
            if (i + 1 < args.size()) {
                // The input is dropped as soon as a file is named, so if none of the files can be
                // read nothing is searched, rather than the standard input.
                text.clear();
            }
            for (std::size_t file = i + 1; file < args.size(); ++file) {
                if (auto read = files.text(io, args[file])) {
                    text += *read;
                } else {
                    io.err("grep: " + args[file] + ": No such file or directory\n");
                }
            }
            break;
        }
    }
    std::istringstream lines(text);
    std::string line;
    bool any = false;
    std::size_t matched = 0;
    // The expression is built once, before the first line. With -F each special character gets a
    // backslash first, so a.b matches only a real dot. The count is tested before a line is read.
    for (std::regex expression(
             fixed ? std::regex_replace(pattern, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") : pattern);
         matched < most && std::getline(lines, line);) {
        // Without -v a hit differs from false and prints the line; with -v a miss differs from
        // true and does.
        if (std::regex_search(line, expression) != invert) {
            io.out(line + "\n");
            any = true;
            ++matched;
        }
    }
    return any ? 0 : 1;
}

int adbHeadOrTail(const AdbArgs& args, const std::string& input, AdbShellIO& io) {
    const std::string& name = args[0];
    auto arg = [&](std::size_t i) { return adbArg(args, i); };
    std::size_t count = 10;
    // Both "-n 5" and "-5" set the count; otherwise it stays 10.
    if (arg(1) == "-n") {
        count = static_cast<std::size_t>(std::atoi(arg(2).c_str()));
    } else if (arg(1).starts_with("-")) {
        count = static_cast<std::size_t>(std::atoi(arg(1).c_str() + 1));
    }
    std::vector<std::string> lines;
    std::istringstream in(input);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // For tail, 25 lines and a count of 10 start at 15. The smaller of the two is subtracted
    // because the sizes are unsigned: 3 lines would otherwise wrap below zero instead of starting
    // at 0.
    std::size_t from = name == "head" ? 0 : lines.size() - std::min(count, lines.size());
    for (std::size_t i = from; i < lines.size() && i < from + count; ++i) {
        io.out(lines[i] + "\n");
    }
    return 0;
}

} // namespace

// The handlers of [, test and grep hold `files` by reference, so it has to outlive the table's use
// of them. printf and wc return an empty optional for a call they don't handle.
void adbAddToolbox(AdbCommandTable& commands, const AdbFileSystem& files) {
    commands.add("printf", [](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        // adbPrintf reads the format at index 1 unchecked, so a call without one must not reach
        // it.
        return args.size() > 1 ? std::optional(adbPrintf(args, io)) : std::nullopt;
    });
    for (const char* name : {"[", "test"}) {
        commands.add(name, adbAlways([&files](const AdbArgs& args, const std::string&, AdbShellIO& io) {
                         return adbTest(args, io, files);
                     }));
    }
    for (const char* name : {"true", ":"}) {
        commands.add(name, adbAlways([](const AdbArgs&, const std::string&, AdbShellIO&) { return 0; }));
    }
    commands.add("false", adbAlways([](const AdbArgs&, const std::string&, AdbShellIO&) { return 1; }));
    // In a pipeline, where it changes no shell.
    commands.add("exit", adbAlways([](const AdbArgs& args, const std::string&, AdbShellIO&) {
                     return args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
                 }));
    commands.add("echo", adbAlways([](const AdbArgs& args, const std::string&, AdbShellIO& io) {
                     return adbEcho(args, io);
                 }));
    commands.add("id", adbAlways([](const AdbArgs&, const std::string&, AdbShellIO& io) {
                     io.out("uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0\n");
                     return 0;
                 }));
    commands.add("whoami", adbAlways([](const AdbArgs&, const std::string&, AdbShellIO& io) {
                     io.out("shell\n");
                     return 0;
                 }));
    commands.add("sleep", adbAlways([](const AdbArgs& args, const std::string&, AdbShellIO&) {
                     // The value may be a fraction: 0.5 holds the calling thread for half a
                     // second.
                     std::this_thread::sleep_for(
                         std::chrono::duration<double>(std::atof(adbArg(args, 1).c_str())));
                     return 0;
                 }));
    commands.add("grep", adbAlways([&files](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
                     return adbGrep(args, input, io, files);
                 }));
    for (const char* name : {"head", "tail"}) {
        commands.add(name, adbAlways([](const AdbArgs& args, const std::string& input, AdbShellIO& io) {
                         return adbHeadOrTail(args, input, io);
                     }));
    }
    commands.add("wc",
                 [](const AdbArgs& args, const std::string& input, AdbShellIO& io) -> std::optional<int> {
                     if (adbArg(args, 1) != "-l") {
                         return std::nullopt;
                     }
                     // Newlines are counted, so a last line without one doesn't add to the number.
                     io.out(std::to_string(std::count(input.begin(), input.end(), '\n')) + "\n");
                     return 0;
                 });
}

} // namespace obrisk::testbed
