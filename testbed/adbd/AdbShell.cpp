/*
 * Runs command lines the way the device's sh does. AdbShellReader turns the text into statements,
 * script walks them by joiner, loop and condition, and pipeline expands the words and passes
 * output from stage to stage, asking the builtins first when there is one stage and the command
 * table otherwise. A command substitution inside a word leads from expand back into script. The
 * variables and a pending jump (continue, break or exit) travel in one Variables object, and the
 * current folder in the AdbShellIO, so both must be handed on by reference where a change is meant
 * to last.
 */
#include "AdbShell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fnmatch.h>
#include <sys/socket.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

// Blank text means a shell fed from its input. Otherwise the text is read as one script with fresh
// variables, so nothing set in one call is seen by the next.
int AdbShell::run(const std::string& commandLine, AdbShellIO& io) {
    if (commandLine.find_first_not_of(" \t") == std::string::npos) {
        return interactive(io);
    }
    Variables run;
    int status = script(AdbShellReader::read(commandLine), run, io);
    lineDone();
    return status;
}

// "adb shell" with no command and no terminal: each line of standard input is run as it comes, in
// one shell whose variables and folder carry over, until the input ends or a line exits.
int AdbShell::interactive(AdbShellIO& io) {
    // Gives the next piece of input: from io.in when it is set, else from the socket. No source, a
    // closed socket and a receive error all count as the end; an interrupted receive is tried
    // again.
    auto more = [&io]() -> std::optional<std::string> {
        if (io.in) {
            return io.in();
        }
        if (io.inFd < 0) {
            return std::nullopt;
        }
        char buffer[4096];
        for (;;) {
            ssize_t got = ::recv(io.inFd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return std::nullopt;
            }
            return std::string(buffer, static_cast<std::size_t>(got));
        }
    };
    // Declared outside the loop so that variables last from line to line.
    Variables run;
    int status = 0;
    std::string pending;
    bool ended = false;
    while (!ended && run.jump != Variables::Jump::exit) {
        std::optional<std::string> data = more();
        if (!data) {
            ended = true;
            if (pending.empty()) {
                break;
            }
            pending += '\n'; // a last line without its line break still runs
        } else {
            pending += *data;
        }
        // A piece of input may hold several lines or part of one. After "echo a", a line break and
        // "ec", the first command runs and "ec" waits in pending for the rest. Once a line exits,
        // the lines behind it are not run.
        for (std::size_t end;
             run.jump != Variables::Jump::exit && (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            status = script(AdbShellReader::read(line), run, io);
            lineDone();
        }
    }
    return status;
}

// Returns the status of the last statement that ran, or 0 for an empty script. Nested bodies use
// the same run, so a jump set deep inside is seen at each level on the way out.
int AdbShell::script(const AdbShellScript& statements, Variables& run, AdbShellIO& io) {
    using Kind = AdbShellStatement::Kind;
    int status = 0;
    for (const AdbShellStatement& statement : statements) {
        if (run.jump != Variables::Jump::none) {
            break;
        }
        // The joiner looks at the status so far, and a skipped statement leaves it alone. In
        // "false && a || b" the 1 from false skips a, is still 1 at "||", and so b runs.
        bool skip = (statement.joiner == "&&" && status != 0) || (statement.joiner == "||" && status == 0);
        switch (statement.kind) {
        case Kind::syntaxError:
            io.err("/system/bin/sh: syntax error: " + statement.message + "\n");
            return 2;
        case Kind::forLoop: {
            if (skip) {
                break;
            }
            // The whole list is expanded before the first turn, so a body that changes variables
            // does not change what is looped over.
            std::vector<std::string> values;
            for (const auto& word : statement.values) {
                for (auto& value : expand(word, run, io)) {
                    values.push_back(std::move(value));
                }
            }
            // A loop over no values, or one whose body never runs a command, ends with 0.
            status = 0;
            for (const auto& value : values) {
                run.values[statement.variable] = value;
                status = script(statement.body, run, io);
                // The innermost loop uses up a continue or break by clearing the jump, so an outer
                // loop goes on. An exit is left set for the callers to see.
                if (run.jump == Variables::Jump::next || run.jump == Variables::Jump::stop) {
                    bool stop = run.jump == Variables::Jump::stop;
                    run.jump = Variables::Jump::none;
                    if (stop) {
                        break;
                    }
                } else if (run.jump == Variables::Jump::exit) {
                    return status;
                }
            }
            break;
        }
        case Kind::ifBlock:
            if (skip) {
                break;
            }
            if (script(statement.condition, run, io) == 0) {
                status = script(statement.body, run, io);
            } else {
                status = script(statement.otherwise, run, io);
            }
            break;
        case Kind::pipeline:
            // A skipped pipeline and one without words both give nothing and keep the former
            // status, which is then written to $? again.
            if (auto ran = skip ? std::nullopt : pipeline(statement, run, io)) {
                status = *ran;
            }
            run.values["?"] = std::to_string(status);
            break;
        }
    }
    return status;
}

std::optional<int> AdbShell::pipeline(const AdbShellStatement& statement, Variables& run, AdbShellIO& io) {
    using Kind = AdbShellPart::Kind;
    // Starts with one stage so that back() is valid for the first word; a pipe opens the next.
    std::vector<AdbArgs> stages(1);
    std::optional<std::string> redirect;
    bool quietErrors = false;
    for (const AdbShellPart& part : statement.parts) {
        switch (part.kind) {
        case Kind::word:
            for (auto& word : expand(part.word, run, io)) {
                stages.back().push_back(std::move(word));
            }
            break;
        case Kind::pipe:
            stages.emplace_back();
            break;
        case Kind::output:
            // expand gives at least one word, so front() is valid. If a pattern matches several
            // files, the first in sorted order is the target, and a later redirect replaces an
            // earlier one.
            redirect = expand(part.word, run, io).front();
            break;
        case Kind::dropErrors:
            quietErrors = true;
            break;
        case Kind::ignored:
            break;
        }
    }
    if (stages.front().empty()) {
        return std::nullopt;
    }
    int status = 0;
    // The first stage reads the shell's own input text; after that, piped holds the output of the
    // stage before.
    std::string piped = io.stdinText;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        bool last = i + 1 == stages.size();
        std::string captured;
        // Each stage works on a copy, so a replaced out or err does not outlast it. Output is
        // captured for any stage but the last, and for the last as well when it goes to a file.
        AdbShellIO stageIO = io;
        if (!last || redirect) {
            stageIO.out = [&captured](std::string_view data) { captured.append(data); };
        }
        if (quietErrors) {
            stageIO.err = [](std::string_view) {};
        }
        // A builtin alone changes this shell; in a pipeline it runs apart, as in sh.
        std::optional<int> done;
        if (stages.size() == 1) {
            done = builtin(stages[i], run, stageIO);
            // The builtin changed the copy's folder, so a cd would be lost without this.
            io.cwd = stageIO.cwd;
        }
        status = done ? *done : commands_.run(stages[i], piped, stageIO);
        piped = std::move(captured);
    }
    if (redirect) {
        // The file is opened after the stages have run, so a command can still read the contents
        // it is about to replace. If it cannot be opened, the output is dropped and status 1
        // replaces the command's own.
        auto host = files_.hostPath(io, *redirect);
        std::error_code error;
        std::ofstream out;
        bool opened = host && !fs::is_directory(*host, error);
        if (opened) {
            out.open(*host, std::ios::binary | std::ios::trunc);
            opened = out.is_open();
        }
        if (!opened) {
            io.err("/system/bin/sh: can't create " + *redirect + ": " +
                   (!host                            ? "Permission denied"
                    : fs::is_directory(*host, error) ? "Is a directory"
                                                     : "No such file or directory") +
                   "\n");
            status = 1;
        } else {
            out << piped;
        }
    }
    return status;
}

std::vector<std::string> AdbShell::glob(const std::string& word, const AdbShellIO& io) const {
    std::size_t slash = word.rfind('/');
    std::string pattern = slash == std::string::npos ? word : word.substr(slash + 1);
    if (pattern.find_first_of("*?") == std::string::npos) {
        return {word};
    }
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : word.substr(0, slash);
    auto host = files_.hostPath(io, folder);
    std::vector<std::string> matches;
    std::error_code error;
    if (host && fs::is_directory(*host, error)) {
        for (const auto& entry : fs::directory_iterator(*host, error)) {
            std::string name = entry.path().filename().string();
            // FNM_PERIOD keeps a leading "*" or "?" from matching names that begin with a dot, as
            // in sh.
            if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
                // The folder is put back as it was typed, so a relative word gives relative
                // matches.
                matches.push_back((slash == std::string::npos ? "" : word.substr(0, slash + 1)) + name);
            }
        }
    }
    // Folder entries come in no set order; sorting makes the result repeatable. A pattern without
    // matches stays as the literal word, as sh leaves it.
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? std::vector<std::string>{word} : matches;
}

// Builds the text from left to right, then matches files if the word itself held a wildcard. A
// star that comes out of a variable or a command does not make the word a pattern.
std::vector<std::string> AdbShell::expand(const std::string& word, Variables& run, AdbShellIO& io) {
    std::string out;
    bool pattern = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c == AdbShellReader::substitutionOpen) {
            // The command's output without its last line ends, as sh gives it.
            std::size_t close = word.find(AdbShellReader::substitutionClose, i + 1);
            std::string captured;
            // The inner command gets copies of the streams and the variables, so a cd, an
            // assignment or an exit inside it does not reach this shell. Only its output and its
            // status, as $?, come back.
            AdbShellIO inner = io;
            inner.out = [&captured](std::string_view data) { captured.append(data); };
            Variables subshell{run.values};
            run.values["?"] = std::to_string(
                script(AdbShellReader::read(word.substr(i + 1, close - i - 1)), subshell, inner));
            while (!captured.empty() && captured.back() == '\n') {
                captured.pop_back();
            }
            out += captured;
            // Moves to the closing mark, which the loop then steps over. Without one, the rest of
            // the word has been taken as the command and the loop ends.
            i = close == std::string::npos ? word.size() : close;
        } else if (c == '$' && i + 1 < word.size()) {
            // $name, ${name} and $?; a name not set stays as it is.
            bool braced = word[i + 1] == '{';
            std::size_t begin = i + (braced ? 2 : 1), end = begin;
            if (end < word.size() && word[end] == '?') {
                ++end;
            } else {
                while (end < word.size() &&
                       (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_')) {
                    ++end;
                }
            }
            // Before any command has run, $? is 0.
            if (!braced && end == begin + 1 && word[begin] == '?' && !run.values.contains("?")) {
                run.values["?"] = "0";
            }
            auto found = run.values.find(word.substr(begin, end - begin));
            if (end > begin && found != run.values.end() &&
                (!braced || (end < word.size() && word[end] == '}'))) {
                out += found->second;
                // For "$ab/c" begin is 1 and end 3, so i becomes 2 and the loop goes on at the
                // slash. With braces end is on the "}" itself, which the loop's step passes.
                i = end - (braced ? 0 : 1);
            } else {
                // Only the dollar sign is copied here; the name after it follows as plain
                // characters in the next turns.
                out += c;
            }
        } else {
            pattern = pattern || c == '*' || c == '?';
            out += c;
        }
    }
    if (!pattern) {
        return {AdbShellReader::unquoted(std::move(out))};
    }
    std::vector<std::string> words;
    for (auto& match : glob(out, io)) {
        words.push_back(AdbShellReader::unquoted(std::move(match)));
    }
    return words;
}

// Returns nullopt when the words are no builtin, and the caller then asks the command table. Needs
// at least one word, which pipeline has checked.
std::optional<int> AdbShell::builtin(const AdbArgs& args, Variables& run, AdbShellIO& io) {
    const std::string& name = args[0];
    // Taken only when each word is an assignment. The first "=" splits it, so "b=x=y" sets b to
    // "x=y".
    if (std::all_of(args.begin(), args.end(), adbAssignment)) {
        for (const auto& word : args) {
            run.values[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        }
        return 0;
    }
    if (name == "cd") {
        std::string target =
            args.size() > 1 ? args[1] : (io.user.empty() ? "/" : AdbFileSystem::appDataFolder(io.user));
        auto host = files_.hostPath(io, target);
        std::error_code error;
        // Checked before io.cwd is touched, so a failed cd leaves the folder as it was.
        if (!host || !fs::is_directory(*host, error)) {
            io.err("/system/bin/sh: cd: " + target + ": " +
                   (host && fs::exists(*host, error) ? "Not a directory"
                    : host                           ? "No such file or directory"
                                                     : "Permission denied") +
                   "\n");
            return 2;
        }
        io.cwd = AdbFileSystem::devicePath(io, target);
        return 0;
    }
    if (name == "exit") {
        run.jump = Variables::Jump::exit;
        // The given status is cut to one byte, as a process's exit status is: 256 becomes 0 and -1
        // becomes 255. Without a number the last status is used, or 0 when there is none yet.
        return args.size() > 1 ? std::atoi(args[1].c_str()) & 0xff : std::atoi(run.values["?"].c_str());
    }
    if (name == "continue" || name == "break") {
        // Only marks the jump; script stops at it, and the loop around it clears it.
        run.jump = name == "continue" ? Variables::Jump::next : Variables::Jump::stop;
        return 0;
    }
    return std::nullopt;
}

} // namespace obrisk::testbed
