// The testbed Android device's shell: a small command language (words with quotes, ";", "&&",
// "||", "|" into grep, head, tail, wc, cat, sh and run-as, "> file", "2>/dev/null", for loops
// with continue and break, if blocks, "$name", "$?" and "$(command)" expansions, globs of unquoted
// words, assignments, cd and exit) and the commands the host's tools run on a phone.

#include "AdbDeviceImpl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fnmatch.h>
#include <sys/socket.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using AdbArgs = std::vector<std::string>;

// Quoted characters that expansion must leave alone travel through the words as these stand-ins;
// a command substitution travels as its command between the two markers.
constexpr char adbQuotedDollar = '\x03', adbQuotedStar = '\x04', adbQuotedQuestion = '\x05';
constexpr char adbSubstitutionOpen = '\x01', adbSubstitutionClose = '\x02';

char adbQuoted(char c) {
    return c == '$' ? adbQuotedDollar : c == '*' ? adbQuotedStar : c == '?' ? adbQuotedQuestion : c;
}

// The end of the command of a "$(" at `from` (the index of its ")"), past quotes and nested
// parentheses; npos when it never closes.
std::size_t adbSubstitutionEnd(const std::string& line, std::size_t from) {
    int depth = 1;
    for (std::size_t i = from; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            i = line.find('\'', i + 1);
            if (i == std::string::npos) {
                return i;
            }
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                i += line[i] == '\\' ? 1 : 0;
            }
        } else if (c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// Words and operators of a command line.
std::vector<std::pair<std::string, bool>> adbShellTokens(const std::string& line) {
    std::vector<std::pair<std::string, bool>> tokens; // (text, is operator)
    std::string word;
    bool inWord = false;
    auto flush = [&] {
        if (inWord) {
            tokens.emplace_back(word, false);
        }
        word.clear();
        inWord = false;
    };
    // "$(" at i: the command between the markers; false when it is no substitution.
    auto substitution = [&](std::size_t& i) {
        if (line[i] != '$' || i + 1 >= line.size() || line[i + 1] != '(') {
            return false;
        }
        std::size_t close = adbSubstitutionEnd(line, i + 2);
        if (close == std::string::npos) {
            return false;
        }
        word += adbSubstitutionOpen + line.substr(i + 2, close - i - 2) + adbSubstitutionClose;
        i = close;
        return true;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            auto end = line.find('\'', i + 1);
            for (std::size_t j = i + 1; j < std::min(end, line.size()); ++j) {
                word += adbQuoted(line[j]);
            }
            inWord = true;
            i = end == std::string::npos ? line.size() : end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
                    word += adbQuoted(line[++i]);
                } else if (!substitution(i)) {
                    word += line[i] == '*' || line[i] == '?' ? adbQuoted(line[i]) : line[i];
                }
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += adbQuoted(line[++i]);
            inWord = true;
        } else if (c == '$' && substitution(i)) {
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == ';' || c == '|' || c == '&' || c == '>') {
            bool twoFd = c == '>' && inWord && word == "2";
            if (!twoFd) {
                flush();
            } else {
                word.clear();
                inWord = false;
            }
            std::string op(1, c);
            if ((c == '|' || c == '&') && i + 1 < line.size() && line[i + 1] == c) {
                op += c;
                ++i;
            } else if (c == '>' && i + 1 < line.size() && line[i + 1] == '&') {
                op = ">&";
                ++i;
            }
            tokens.emplace_back(twoFd ? "2" + op : op, true);
        } else {
            word += c;
            inWord = true;
        }
    }
    flush();
    return tokens;
}

// A word with its stand-ins for quoted characters turned back.
std::string adbUnquoted(std::string word) {
    for (char& c : word) {
        c = c == adbQuotedDollar ? '$' : c == adbQuotedStar ? '*' : c == adbQuotedQuestion ? '?' : c;
    }
    return word;
}

bool adbHasFlag(const AdbArgs& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// The app's version code as a package manager gives it: a number. The phone's own apps carry the
// other face's build names ("22C150"), which no package has; they read as 1.
std::string adbVersionCode(const PhoneAppInfo& app) {
    bool numeric = !app.build.empty() && std::all_of(app.build.begin(), app.build.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    return numeric ? app.build : "1";
}

// The signal an option of kill or pkill names ("-9", "-KILL", "-SIGKILL"), or none for any other
// word (pkill's own options are lowercase).
std::optional<int> adbSignalOption(std::string_view word) {
    if (word.size() < 2 || word.front() != '-') {
        return std::nullopt;
    }
    std::string_view name = word.substr(1);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return name.size() <= 2 ? std::optional(std::stoi(std::string(name))) : std::nullopt;
    }
    if (name.starts_with("SIG")) {
        name.remove_prefix(3);
    }
    static const std::pair<std::string_view, int> names[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
        {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT}, {"STOP", SIGSTOP},
    };
    for (const auto& [known, number] : names) {
        if (name == known) {
            return number;
        }
    }
    return std::nullopt;
}

std::string adbTimeText(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::ostringstream text;
    text << std::put_time(&local, "%m-%d %H:%M:%S") << "." << std::setw(3) << std::setfill('0') << millis;
    return text.str();
}

std::string adbLogText(const AdbLogLine& line, const std::string& format) {
    if (format == "raw") {
        return line.message + "\n";
    }
    if (format == "brief") {
        return std::string(1, line.priority) + "/" + line.tag + "(" + std::to_string(line.pid) +
               "): " + line.message + "\n";
    }
    std::ostringstream text;
    text << adbTimeText(line.at) << " " << std::setw(5) << line.pid << " " << std::setw(5) << line.pid << " "
         << line.priority << " " << line.tag << ": " << line.message << "\n";
    return text.str();
}

// Android key codes the phone understands: letters and digits as keyboard usages, and the buttons.
std::optional<std::uint32_t> adbKeyUsage(int code) {
    if (code >= 29 && code <= 54) {
        return static_cast<std::uint32_t>(4 + code - 29); // A..Z
    }
    if (code >= 8 && code <= 16) {
        return static_cast<std::uint32_t>(30 + code - 8); // 1..9
    }
    switch (code) {
    case 7:
        return 39; // 0
    case 62:
        return 44; // space
    case 66:
        return 40; // enter
    case 67:
        return 42; // delete
    case 61:
        return 43; // tab
    case 111:
        return 41; // escape
    default:
        return std::nullopt;
    }
}

std::optional<int> adbKeyCode(const std::string& name) {
    static const std::map<std::string, int> named = {
        {"KEYCODE_HOME", 3},       {"KEYCODE_BACK", 4},         {"KEYCODE_POWER", 26},
        {"KEYCODE_VOLUME_UP", 24}, {"KEYCODE_VOLUME_DOWN", 25}, {"KEYCODE_ENTER", 66},
        {"KEYCODE_DEL", 67},       {"KEYCODE_SPACE", 62},       {"KEYCODE_TAB", 61},
        {"KEYCODE_ESCAPE", 111},   {"KEYCODE_APP_SWITCH", 187}, {"KEYCODE_WAKEUP", 224},
        {"KEYCODE_SLEEP", 223},    {"KEYCODE_MENU", 82}};
    if (auto found = named.find(name); found != named.end()) {
        return found->second;
    }
    if (name.size() == 9 && name.starts_with("KEYCODE_") &&
        std::isupper(static_cast<unsigned char>(name[8]))) {
        return 29 + (name[8] - 'A');
    }
    try {
        std::size_t used = 0;
        int code = std::stoi(name, &used);
        return used == name.size() ? std::optional<int>(code) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

void adbPressKey(Phone& shown, int code, bool down) {
    std::optional<PhoneButton> button;
    if (code == 3) {
        button = PhoneButton::home;
    } else if (code == 26 || code == 223) {
        button = PhoneButton::lock;
    } else if (code == 24) {
        button = PhoneButton::volumeUp;
    } else if (code == 25) {
        button = PhoneButton::volumeDown;
    }
    if (button) {
        shown.button(*button, down);
    } else if (code == 4) {
        if (!down) {
            return;
        }
        // Back: the edge swipe the phone knows.
        PhoneRect bounds = shown.bounds();
        double y = bounds.height / 2;
        shown.touch(PhoneTouchPhase::down, {2, y});
        shown.touch(PhoneTouchPhase::move, {60, y});
        shown.touch(PhoneTouchPhase::up, {160, y});
    } else if (auto usage = adbKeyUsage(code)) {
        shown.key(*usage, down);
    }
}

namespace {

bool adbIsSeparator(const std::pair<std::string, bool>& token) {
    return token.second &&
           (token.first == ";" || token.first == "&&" || token.first == "||" || token.first == "&");
}

// The index of the first of `keywords` that begins a statement in [from, end), outside the for
// and if blocks nested there; `end` when there is none.
std::size_t adbFindKeyword(const AdbDevice::State::Tokens& tokens, std::size_t from, std::size_t end,
                           std::initializer_list<std::string_view> keywords) {
    int loops = 0, blocks = 0;
    bool start = true;
    for (std::size_t i = from; i < end; ++i) {
        const auto& [text, isOperator] = tokens[i];
        if (isOperator) {
            start = adbIsSeparator(tokens[i]) || text == "|";
            continue;
        }
        bool wasStart = start;
        start = false;
        if (!wasStart) {
            continue;
        }
        if (loops == 0 && blocks == 0 && std::ranges::find(keywords, text) != keywords.end()) {
            return i;
        }
        if (text == "for" || text == "while") {
            ++loops;
        } else if (text == "done") {
            --loops;
        } else if (text == "if") {
            ++blocks;
        } else if (text == "fi") {
            --blocks;
        }
        start = text == "do" || text == "then" || text == "else";
    }
    return end;
}

} // namespace

std::vector<std::string> AdbDevice::State::glob(const std::string& word, const AdbShellIO& io) const {
    std::size_t slash = word.rfind('/');
    std::string pattern = slash == std::string::npos ? word : word.substr(slash + 1);
    if (pattern.find_first_of("*?") == std::string::npos) {
        return {word};
    }
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : word.substr(0, slash);
    auto host = hostPath(io, folder);
    std::vector<std::string> matches;
    std::error_code error;
    if (host && fs::is_directory(*host, error)) {
        for (const auto& entry : fs::directory_iterator(*host, error)) {
            std::string name = entry.path().filename().string();
            if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
                matches.push_back((slash == std::string::npos ? "" : word.substr(0, slash + 1)) + name);
            }
        }
    }
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? std::vector<std::string>{word} : matches;
}

std::vector<std::string> AdbDevice::State::expand(const std::string& word, ShellRun& run, AdbShellIO& io) {
    std::string out;
    bool pattern = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c == adbSubstitutionOpen) {
            // The command's output without its last line ends, as sh gives it.
            std::size_t close = word.find(adbSubstitutionClose, i + 1);
            std::string captured;
            AdbShellIO inner = io;
            inner.out = [&captured](std::string_view data) { captured.append(data); };
            Tokens tokens = adbShellTokens(word.substr(i + 1, close - i - 1));
            ShellRun subshell{run.variables};
            run.variables["?"] = std::to_string(script(tokens, 0, tokens.size(), subshell, inner));
            while (!captured.empty() && captured.back() == '\n') {
                captured.pop_back();
            }
            out += captured;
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
            if (!braced && end == begin + 1 && word[begin] == '?' && !run.variables.contains("?")) {
                run.variables["?"] = "0";
            }
            auto found = run.variables.find(word.substr(begin, end - begin));
            if (end > begin && found != run.variables.end() &&
                (!braced || (end < word.size() && word[end] == '}'))) {
                out += found->second;
                i = end - (braced ? 0 : 1);
            } else {
                out += c;
            }
        } else {
            pattern = pattern || c == '*' || c == '?';
            out += c;
        }
    }
    if (!pattern) {
        return {adbUnquoted(std::move(out))};
    }
    std::vector<std::string> words;
    for (auto& match : glob(out, io)) {
        words.push_back(adbUnquoted(std::move(match)));
    }
    return words;
}

std::optional<int> AdbDevice::State::builtin(const AdbArgs& args, ShellRun& run, AdbShellIO& io) {
    const std::string& name = args[0];
    auto assignment = [](const std::string& word) {
        std::size_t equals = word.find('=');
        return equals != std::string::npos && equals > 0 &&
               std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    };
    if (std::all_of(args.begin(), args.end(), assignment)) {
        for (const auto& word : args) {
            run.variables[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        }
        return 0;
    }
    if (name == "cd") {
        std::string target = args.size() > 1 ? args[1] : (io.user.empty() ? "/" : appDataFolder(io.user));
        auto host = hostPath(io, target);
        std::error_code error;
        if (!host || !fs::is_directory(*host, error)) {
            io.err("/system/bin/sh: cd: " + target + ": " +
                   (host && fs::exists(*host, error) ? "Not a directory"
                    : host                           ? "No such file or directory"
                                                     : "Permission denied") +
                   "\n");
            return 2;
        }
        io.cwd = devicePath(io, target);
        return 0;
    }
    if (name == "exit") {
        run.jump = ShellRun::Jump::exit;
        return args.size() > 1 ? std::atoi(args[1].c_str()) & 0xff : std::atoi(run.variables["?"].c_str());
    }
    if (name == "continue" || name == "break") {
        run.jump = name == "continue" ? ShellRun::Jump::next : ShellRun::Jump::stop;
        return 0;
    }
    return std::nullopt;
}

int AdbDevice::State::shell(const std::string& commandLine, AdbShellIO& io) {
    if (commandLine.find_first_not_of(" \t") == std::string::npos) {
        return interactiveShell(io);
    }
    Tokens tokens = adbShellTokens(commandLine);
    ShellRun run;
    int status = script(tokens, 0, tokens.size(), run, io);
    keepGuestState();
    return status;
}

// "adb shell" with no command and no terminal: each line of standard input is run as it comes, in
// one shell whose variables and folder carry over, until the input ends or a line exits.
int AdbDevice::State::interactiveShell(AdbShellIO& io) {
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
    ShellRun run;
    int status = 0;
    std::string pending;
    bool ended = false;
    while (!ended && run.jump != ShellRun::Jump::exit) {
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
        for (std::size_t end;
             run.jump != ShellRun::Jump::exit && (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Tokens tokens = adbShellTokens(line);
            status = script(tokens, 0, tokens.size(), run, io);
            keepGuestState();
        }
    }
    return status;
}

int AdbDevice::State::script(const Tokens& tokens, std::size_t at, std::size_t end, ShellRun& run,
                             AdbShellIO& io) {
    int status = 0;
    std::string joiner; // the operator before this statement
    while (at < end && run.jump == ShellRun::Jump::none) {
        bool skip = (joiner == "&&" && status != 0) || (joiner == "||" && status == 0);
        const auto& [first, firstIsOperator] = tokens[at];
        if (!firstIsOperator && (first == "for" || first == "if")) {
            bool loop = first == "for";
            std::size_t open = adbFindKeyword(tokens, at + 1, end, {loop ? "do" : "then"});
            std::size_t middle = adbFindKeyword(tokens, open + 1, end, {loop ? "done" : "else", "fi"});
            std::size_t close = middle < end && tokens[middle].first == "else"
                                    ? adbFindKeyword(tokens, middle + 1, end, {"fi"})
                                    : middle;
            if (open >= end || close >= end || (loop && tokens[close].first != "done")) {
                io.err("/system/bin/sh: syntax error: '" + first + "' unmatched\n");
                return 2;
            }
            if (!skip && loop) {
                // for <name> in <words>; do ... done
                std::string name = at + 1 < open ? tokens[at + 1].first : "";
                std::vector<std::string> values;
                for (std::size_t i = at + 3; i < open && !tokens[i].second; ++i) {
                    for (auto& value : expand(tokens[i].first, run, io)) {
                        values.push_back(std::move(value));
                    }
                }
                status = 0;
                for (const auto& value : values) {
                    run.variables[name] = value;
                    status = script(tokens, open + 1, close, run, io);
                    if (run.jump == ShellRun::Jump::next || run.jump == ShellRun::Jump::stop) {
                        bool stop = run.jump == ShellRun::Jump::stop;
                        run.jump = ShellRun::Jump::none;
                        if (stop) {
                            break;
                        }
                    } else if (run.jump == ShellRun::Jump::exit) {
                        return status;
                    }
                }
            } else if (!skip) {
                if (script(tokens, at + 1, open, run, io) == 0) {
                    status = script(tokens, open + 1, middle, run, io);
                } else {
                    status = middle < close ? script(tokens, middle + 1, close, run, io) : 0;
                }
            }
            at = close + 1;
        } else {
            // One pipeline, up to ";", "&&" or "||".
            std::vector<AdbArgs> stages(1);
            std::optional<std::string> redirect;
            bool quietErrors = false;
            std::size_t from = at;
            while (at < end && !adbIsSeparator(tokens[at])) {
                ++at;
            }
            if (!skip) {
                for (std::size_t i = from; i < at; ++i) {
                    const auto& [text, isOperator] = tokens[i];
                    if (!isOperator) {
                        for (auto& word : expand(text, run, io)) {
                            stages.back().push_back(std::move(word));
                        }
                    } else if (text == "|") {
                        stages.emplace_back();
                    } else if (text == ">" && i + 1 < at) {
                        redirect = expand(tokens[++i].first, run, io).front();
                    } else if (text == "2>" && i + 1 < at) {
                        quietErrors = true;
                        ++i;
                    } else if (text == "2>&" && i + 1 < at) {
                        ++i; // 2>&1: errors join the output, as they do here already
                    }
                }
            }
            if (!skip && !stages.front().empty()) {
                std::string piped = io.stdinText;
                for (std::size_t i = 0; i < stages.size(); ++i) {
                    bool last = i + 1 == stages.size();
                    std::string captured;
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
                        io.cwd = stageIO.cwd;
                    }
                    status = done ? *done : command(stages[i], piped, stageIO);
                    piped = std::move(captured);
                }
                if (redirect) {
                    auto host = hostPath(io, *redirect);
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
            }
            run.variables["?"] = std::to_string(status);
        }
        joiner = at < end && adbIsSeparator(tokens[at]) ? tokens[at++].first : "";
    }
    return status;
}

int AdbDevice::State::command(const AdbArgs& args, const std::string& input, AdbShellIO& io) {
    const std::string& name = args[0];
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    if (name == "exec" && args.size() > 1) {
        return command(AdbArgs(args.begin() + 1, args.end()), input, io);
    }
    // timeout [-k <kill after>] <limit> <command ...>: the limit binds programs run as processes of
    // this machine (the shell's own commands end on their own); 124 when it struck, as toybox says.
    if (name == "timeout") {
        std::size_t at = 1;
        AdbShellIO limited = io;
        if (arg(at) == "-k") {
            limited.killSeconds = std::max(0.0, std::atof(arg(at + 1).c_str()));
            at += 2;
        }
        limited.limitSeconds = std::max(0.0, std::atof(arg(at).c_str()));
        if (at + 1 >= args.size() || limited.limitSeconds <= 0) {
            io.err("usage: timeout [-k DURATION] DURATION COMMAND...\n");
            return 125;
        }
        return command(AdbArgs(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()), input,
                       limited);
    }
    auto assignment = [](const std::string& word) {
        std::size_t equals = word.find('=');
        return equals != std::string::npos && equals > 0 &&
               std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    };
    if (name == "env" || assignment(name)) {
        std::map<std::string, std::string> environment;
        std::size_t i = name == "env" ? 1 : 0;
        for (; i < args.size() && assignment(args[i]); ++i) {
            std::size_t equals = args[i].find('=');
            environment[args[i].substr(0, equals)] = args[i].substr(equals + 1);
        }
        if (i == args.size()) {
            return 0;
        }
        AdbArgs rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return rest[0] == "app_process" ? appProcess(rest, environment, io) : command(rest, input, io);
    }
    if (name == "app_process") {
        return appProcess(args, {}, io);
    }
    if (auto status = displayCommand(args, io)) {
        return *status;
    }
    if (auto status = guestCommand(args, io)) {
        return *status;
    }
    if (auto status = serviceCommand(args, io)) {
        return *status;
    }
    if (auto status = fileCommand(args, input, io)) {
        return *status;
    }
    if (auto status = appServiceCommand(args, io)) {
        return *status;
    }
    if (name == "printf" && args.size() > 1) {
        // %s, %d and %% conversions, \n \t \\ escapes; the format repeats while arguments remain.
        std::string text;
        std::size_t next = 2;
        do {
            const std::string& format = args[1];
            for (std::size_t i = 0; i < format.size(); ++i) {
                char c = format[i];
                if (c == '\\' && i + 1 < format.size()) {
                    char e = format[++i];
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else if (c == '%' && i + 1 < format.size()) {
                    char conversion = format[++i];
                    if (conversion == '%') {
                        text += '%';
                    } else {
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
    if (name == "[" || name == "test") {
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
            auto host = hostPath(io, test[1]);
            holds = host && (test[0] == "-d"   ? fs::is_directory(*host, error)
                             : test[0] == "-f" ? fs::is_regular_file(*host, error)
                                               : fs::exists(*host, error));
        } else if (test.size() == 2 && (test[0] == "-n" || test[0] == "-z")) {
            holds = test[1].empty() == (test[0] == "-z");
        } else if (test.size() == 3 && (test[1] == "=" || test[1] == "!=")) {
            holds = (test[0] == test[2]) == (test[1] == "=");
        } else if (test.size() == 1) {
            holds = !test[0].empty();
        }
        return holds ? 0 : 1;
    }
    if (name == "true" || name == ":") {
        return 0;
    }
    if (name == "false") {
        return 1;
    }
    if (name == "exit") {
        return args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
    }
    if (name == "echo") {
        std::string text;
        for (std::size_t i = 1; i < args.size(); ++i) {
            text += (i > 1 ? " " : "") + args[i];
        }
        io.out(text + "\n");
        return 0;
    }
    if (name == "id") {
        io.out("uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0\n");
        return 0;
    }
    if (name == "whoami") {
        io.out("shell\n");
        return 0;
    }
    if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(arg(1).c_str())));
        return 0;
    }
    if (name == "grep") {
        bool invert = adbHasFlag(args, "-v"), fixed = adbHasFlag(args, "-F");
        std::string pattern, text = input;
        std::size_t most = std::string::npos; // -m: stop after this many matching lines
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-m" && i + 1 < args.size()) {
                most = static_cast<std::size_t>(std::max(0, std::atoi(args[++i].c_str())));
            } else if (args[i].starts_with("-m") && args[i].size() > 2) {
                most = static_cast<std::size_t>(std::max(0, std::atoi(args[i].c_str() + 2)));
            } else if (!args[i].starts_with("-")) {
                pattern = args[i];
                // Files after the pattern are read in place of the standard input.
                if (i + 1 < args.size()) {
                    text.clear();
                }
                for (std::size_t file = i + 1; file < args.size(); ++file) {
                    if (auto read = deviceFileText(io, args[file])) {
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
        for (std::regex expression(
                 fixed ? std::regex_replace(pattern, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")
                       : pattern);
             matched < most && std::getline(lines, line);) {
            if (std::regex_search(line, expression) != invert) {
                io.out(line + "\n");
                any = true;
                ++matched;
            }
        }
        return any ? 0 : 1;
    }
    if (name == "head" || name == "tail") {
        std::size_t count = 10;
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
        std::size_t from = name == "head" ? 0 : lines.size() - std::min(count, lines.size());
        for (std::size_t i = from; i < lines.size() && i < from + count; ++i) {
            io.out(lines[i] + "\n");
        }
        return 0;
    }
    if (name == "wc" && arg(1) == "-l") {
        io.out(std::to_string(std::count(input.begin(), input.end(), '\n')) + "\n");
        return 0;
    }
    if (name == "getprop") {
        std::lock_guard lock(mutex);
        if (args.size() > 1) {
            auto found = properties.find(args[1]);
            io.out((found == properties.end() ? arg(2) : found->second) + "\n");
        } else {
            for (const auto& [key, value] : properties) {
                io.out("[" + key + "]: [" + value + "]\n");
            }
        }
        return 0;
    }
    if (name == "setprop" && args.size() == 3) {
        std::lock_guard lock(mutex);
        if (args[1].starts_with("ro.")) {
            io.err("Failed to set property '" + args[1] + "' to '" + args[2] + "'.\n");
            return 1;
        }
        properties[args[1]] = args[2];
        return 0;
    }
    if (name == "wm") {
        if (arg(1) == "size") {
            io.out("Physical size: 1170x2532\n");
            return 0;
        }
        if (arg(1) == "density") {
            io.out("Physical density: 480\n");
            return 0;
        }
        io.err("Unknown command: " + arg(1) + "\n");
        return 1;
    }
    if (name == "settings") {
        std::string verb = arg(1), space = arg(2), key = arg(3);
        if (verb != "list" && (space != "system" && space != "secure" && space != "global")) {
            io.err("Invalid namespace '" + space + "'\n");
            return 255;
        }
        if (verb == "get") {
            std::lock_guard lock(mutex);
            auto& values = settings[space];
            auto found = values.find(key);
            io.out((found == values.end() ? "null" : found->second) + "\n");
            return 0;
        }
        if (verb == "put" && args.size() >= 5) {
            {
                std::lock_guard lock(mutex);
                settings[space][key] = args[4];
            }
            if (space == "system" && key == "user_rotation") {
                PhoneOrientation orientation = adbOrientationOf(std::atoi(args[4].c_str()));
                onPhone([orientation](Phone& shown) { shown.setOrientation(orientation); });
            }
            if (space == "secure" && key == "ui_night_mode") {
                bool dark = args[4] == "2";
                onPhone([dark](Phone& shown) {
                    shown.setAppearance(dark ? PhoneAppearance::dark : PhoneAppearance::light);
                });
            }
            return 0;
        }
        if (verb == "delete") {
            std::lock_guard lock(mutex);
            settings[space].erase(key);
            return 0;
        }
        if (verb == "list") {
            std::lock_guard lock(mutex);
            for (const auto& [k, v] : settings[space]) {
                io.out(k + "=" + v + "\n");
            }
            return 0;
        }
        io.err("usage: settings [--user <USER_ID> | current] get namespace key\n");
        return 1;
    }
    if (name == "cmd") {
        if (arg(1) == "package") {
            AdbArgs rest{"pm"};
            rest.insert(rest.end(), args.begin() + 2, args.end());
            return command(rest, input, io);
        }
        // The input service takes the same verbs through cmd as through its own command.
        if (arg(1) == "input") {
            AdbArgs rest{"input"};
            rest.insert(rest.end(), args.begin() + 2, args.end());
            return command(rest, input, io);
        }
        if (arg(1) == "activity") {
            AdbArgs rest{"am"};
            rest.insert(rest.end(), args.begin() + 2, args.end());
            return command(rest, input, io);
        }
        if (arg(1) == "uimode" && arg(2) == "night") {
            AdbArgs rest{"settings", "put", "secure", "ui_night_mode", arg(3) == "yes" ? "2" : "1"};
            return command(rest, input, io);
        }
        io.err("cmd: Can't find service: " + arg(1) + "\n");
        return 20;
    }
    if (name == "input") {
        std::size_t at = 1;
        if (arg(at) == "touchscreen" || arg(at) == "keyboard" || arg(at) == "mouse") {
            ++at;
        }
        std::string verb = arg(at);
        auto number = [&](std::size_t i) { return std::atof(arg(at + i).c_str()); };
        // Screen pixels of the turned screen; the phone works in points.
        auto point = [](double x, double y) { return PhonePoint{x / 3, y / 3}; };
        if (verb == "tap" && args.size() >= at + 3) {
            PhonePoint p = point(number(1), number(2));
            toPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::down, p); });
            std::this_thread::sleep_for(30ms);
            onPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::up, p); });
            return 0;
        }
        if ((verb == "swipe" || verb == "draganddrop") && args.size() >= at + 5) {
            PhonePoint from = point(number(1), number(2)), to = point(number(3), number(4));
            double millis = args.size() > at + 5 ? number(5) : 300;
            int steps = std::max(1, static_cast<int>(millis / 16));
            toPhone([from](Phone& shown) { shown.touch(PhoneTouchPhase::down, from); });
            for (int i = 1; i <= steps; ++i) {
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(millis / steps));
                PhonePoint p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
                toPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::move, p); });
            }
            onPhone([to](Phone& shown) { shown.touch(PhoneTouchPhase::up, to); });
            return 0;
        }
        if (verb == "text" && args.size() >= at + 2) {
            std::string text = arg(at + 1);
            // "%s" is the way to type a space.
            for (std::size_t found; (found = text.find("%s")) != std::string::npos;) {
                text.replace(found, 2, " ");
            }
            onPhone([text](Phone& shown) { shown.typeText(text); });
            return 0;
        }
        if (verb == "keyevent" && args.size() >= at + 2) {
            for (std::size_t i = at + 1; i < args.size(); ++i) {
                if (args[i] == "--longpress") {
                    continue;
                }
                auto code = adbKeyCode(args[i]);
                if (!code) {
                    io.err("Error: Unknown keycode " + args[i] + "\n");
                    return 1;
                }
                // Each press is timed from when it was given, not from when the one before was done.
                toPhone([code = *code](Phone& shown) {
                    adbPressKey(shown, code, true);
                    adbPressKey(shown, code, false);
                });
            }
            onPhone([](Phone&) {}); // the presses are done
            return 0;
        }
        io.err("Error: Unknown command: " + verb + "\n");
        return 1;
    }
    if (name == "screencap") {
        bool png = adbHasFlag(args, "-p");
        std::string file;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (!args[i].starts_with("-")) {
                file = args[i];
            }
        }
        if (!file.empty()) {
            png = png || file.ends_with(".png");
        }
        std::string picture = screenshot(png);
        if (file.empty()) {
            io.out(picture);
            return 0;
        }
        auto host = hostPath(io, file);
        std::ofstream out(host ? *host : fs::path(), std::ios::binary | std::ios::trunc);
        if (!host || !out) {
            io.err("Error opening file: " + file + " (Permission denied)\n");
            return 1;
        }
        out << picture;
        return 0;
    }
    if (name == "unzip") {
        return listZip(args, io);
    }
    if (name == "pm") {
        std::string verb = arg(1);
        if (verb == "install") {
            return installPackage(args, io);
        }
        if (verb == "uninstall") {
            return uninstallPackage(args, io);
        }
        auto apps = onPhone([](Phone& shown) { return shown.apps(); });
        if (verb == "list" && arg(2) == "packages") {
            bool thirdParty = adbHasFlag(args, "-3"), system = adbHasFlag(args, "-s");
            bool versions = adbHasFlag(args, "--show-versioncode");
            std::string filter;
            for (std::size_t i = 3; i < args.size(); ++i) {
                if (!args[i].starts_with("-")) {
                    filter = args[i];
                }
            }
            for (const auto& app : apps) {
                std::string package = packageOf(app.bundleID);
                if ((thirdParty && app.isSystem) || (system && !app.isSystem) ||
                    package.find(filter) == std::string::npos) {
                    continue;
                }
                io.out("package:" + package + (versions ? " versionCode:" + adbVersionCode(app) : "") + "\n");
            }
            return 0;
        }
        auto known = std::find_if(apps.begin(), apps.end(),
                                  [&](const PhoneAppInfo& app) { return packageOf(app.bundleID) == arg(2); });
        if (verb == "path") {
            // A name that no package can have is not looked for.
            if (arg(2).empty() || !adbSafeWord(arg(2), "") || known == apps.end()) {
                return 1;
            }
            io.out("package:" + packagePath(arg(2)) + "\n");
            return 0;
        }
        if (verb == "clear") {
            if (known == apps.end()) {
                io.out("Failed\n");
                return 1;
            }
            onPhone([this, bundle = known->bundleID](Phone&) { stopApp(bundle); });
            // The app's own folder is emptied, the folder itself kept, as a phone clears data.
            std::error_code error;
            std::vector<fs::path> held;
            for (fs::directory_iterator entry(options.root / "data/user/0" / arg(2), error), end;
                 !error && entry != end; entry.increment(error)) {
                held.push_back(entry->path());
            }
            for (const auto& path : held) {
                fs::remove_all(path, error);
            }
            io.out("Success\n");
            return 0;
        }
        if (verb == "grant" || verb == "revoke") {
            if (known == apps.end()) {
                io.err("Exception occurred while executing '" + verb +
                       "':\njava.lang.IllegalArgumentException: Unknown package: " + arg(2) + "\n");
                return 255;
            }
            if (arg(3).empty()) {
                io.err("Error: no permission specified\n");
                return 1;
            }
            if (arg(3).find('.') == std::string::npos) {
                io.err("Exception occurred while executing '" + verb +
                       "':\njava.lang.IllegalArgumentException: Unknown permission: " + arg(3) + "\n");
                return 255;
            }
            std::lock_guard lock(mutex);
            runtimePermissions[arg(2)][arg(3)] = verb == "grant";
            return 0;
        }
        if (verb == "reset-permissions") {
            // -p <package> for one package's runtime permissions, all packages' without.
            std::lock_guard lock(mutex);
            if (arg(2) == "-p") {
                runtimePermissions.erase(arg(3));
            } else {
                runtimePermissions.clear();
            }
            return 0;
        }
        io.err("Unknown command: " + verb + "\n");
        return 1;
    }
    if (name == "am" || name == "monkey") {
        std::string verb = name == "monkey" ? "start" : arg(1);
        if (verb == "start" || verb == "start-activity") {
            std::string component, package, data;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if ((args[i] == "-n" || args[i] == "-p" || args[i] == "-d") && i + 1 < args.size()) {
                    (args[i] == "-n" ? component : args[i] == "-p" ? package : data) = args[i + 1];
                    ++i;
                }
            }
            if (!component.empty()) {
                package = component.substr(0, component.find('/'));
            }
            // The browser and the web-view app are Chromiums of this machine, not apps of the phone.
            const bool chromium = package == browserPackage || package == webViewPackage;
            auto openChromium = [&] {
                return package == browserPackage ? openInBrowser(data) : openWebView(data);
            };
            bool opened = chromium ? openChromium() : onPhone([&](Phone& shown) {
                if (!package.empty()) {
                    std::string bundle = bundleOf(package);
                    auto apps = shown.apps();
                    if (std::none_of(apps.begin(), apps.end(),
                                     [&](const PhoneAppInfo& app) { return app.bundleID == bundle; })) {
                        return false;
                    }
                    int pid;
                    {
                        std::lock_guard lock(mutex);
                        auto found = pids.find(package);
                        pid = found == pids.end() ? 0 : found->second;
                    }
                    if (!pid) {
                        pid = startApp(bundle);
                    }
                    shown.appStarted(bundle, pid, true);
                    return true;
                }
                return !data.empty() && shown.openURL(data);
            });
            if (name == "monkey") {
                io.out(opened ? "Events injected: 1\n" : "** No activities found to run, monkey aborted.\n");
                return opened ? 0 : 252;
            }
            io.out("Starting: Intent { " + (component.empty() ? "dat=" + data : "cmp=" + component) + " }\n");
            if (!opened) {
                io.err("Error: Activity not started, unable to resolve Intent { " +
                       (component.empty() ? "dat=" + data : "cmp=" + component) + " }\n");
                return 1;
            }
            return 0;
        }
        if (verb == "force-stop" || verb == "kill") {
            std::string bundle = bundleOf(arg(2));
            onPhone([this, bundle](Phone&) { stopApp(bundle); });
            return 0;
        }
        if (verb == "broadcast") {
            io.out("Broadcasting: Intent { }\nBroadcast completed: result=0\n");
            return 0;
        }
        io.err("Unknown command: " + verb + "\n");
        return 1;
    }
    if (name == "dumpsys" && arg(1) == "battery") {
        // On mains power and full, as an emulator's battery starts.
        io.out("Current Battery Service state:\n  AC powered: true\n  USB powered: false\n"
               "  Wireless powered: false\n  status: 5\n  health: 2\n  present: true\n  level: 100\n"
               "  scale: 100\n  voltage: 5000\n  temperature: 250\n  technology: Li-ion\n");
        return 0;
    }
    if (name == "df") {
        // The data partition of a 6 GiB user-data image, a third of it used.
        io.out("Filesystem        1K-blocks    Used Available Use% Mounted on\n"
               "/dev/block/dm-5     6082144 2028004   4054140  34% /data\n");
        return 0;
    }
    if (name == "dumpsys") {
        auto front = onPhone([](Phone& shown) { return shown.frontmost(); });
        std::string package = front ? packageOf(front->bundleID) : "com.android.launcher";
        std::string focus = package + (package == "com.android.launcher" ? "/.Launcher" : "/.MainActivity");
        if (arg(1) == "window") {
            // The pulled-down shade has the focus over the app, which stays the focused app.
            bool shade = onPhone([](Phone& shown) { return shown.notificationCenterShown(); });
            io.out("  mCurrentFocus=Window{1 u0 " + (shade ? std::string("NotificationShade") : focus) +
                   "}\n  mFocusedApp=ActivityRecord{1 u0 " + focus + " t1}\n");
            return 0;
        }
        if (arg(1) == "activity") {
            io.out("  mResumedActivity: ActivityRecord{1 u0 " + focus +
                   " t1}\n  topResumedActivity=ActivityRecord{1 u0 " + focus + " t1}\n");
            return 0;
        }
        if (arg(1) == "package" && args.size() > 2) {
            auto apps = onPhone([](Phone& shown) { return shown.apps(); });
            for (const auto& app : apps) {
                if (packageOf(app.bundleID) == args[2]) {
                    io.out("Packages:\n  Package [" + args[2] + "]\n    versionCode=" + adbVersionCode(app) +
                           "\n    versionName=" + (app.version.empty() ? "1.0" : app.version) + "\n");
                    std::lock_guard lock(mutex);
                    if (auto found = runtimePermissions.find(args[2]); found != runtimePermissions.end()) {
                        io.out("    runtime permissions:\n");
                        for (const auto& [permission, granted] : found->second) {
                            io.out("      " + permission + ": granted=" + (granted ? "true" : "false") +
                                   "\n");
                        }
                    }
                    return 0;
                }
            }
            io.out("Unable to find package: " + args[2] + "\n");
            return 0;
        }
        return 0;
    }
    if (name == "logcat") {
        if (adbHasFlag(args, "-c")) {
            std::lock_guard lock(mutex);
            logFirst += logLines.size();
            logLines.clear();
            return 0;
        }
        std::string format = "threadtime";
        std::optional<int> onlyPID;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-v") {
                format = args[i + 1];
            } else if (args[i] == "--pid") {
                onlyPID = std::atoi(args[i + 1].c_str());
            }
        }
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].starts_with("--pid=")) {
                onlyPID = std::atoi(args[i].c_str() + 6);
            }
        }
        bool dump = adbHasFlag(args, "-d");
        // The epoch format names each line's user: the package ids are read once per stream.
        std::optional<std::map<std::string, int>> uids;
        if (format.find("epoch") != std::string::npos) {
            uids = packageUIDs();
        }
        // -T <count>: only the newest lines of the backlog.
        std::optional<std::size_t> tail;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-T") {
                tail = static_cast<std::size_t>(std::max(0, std::atoi(args[i + 1].c_str())));
            }
        }
        // `next` counts every line the device ever logged, so lines the buffer let go of while the
        // stream waited never shift what it prints next.
        std::uint64_t next = 0;
        {
            std::lock_guard lock(mutex);
            next = logFirst + (tail && *tail < logLines.size() ? logLines.size() - *tail : 0);
        }
        for (;;) {
            std::vector<AdbLogLine> fresh;
            {
                std::unique_lock lock(mutex);
                if (!dump) {
                    logged.wait_for(lock, 200ms, [&] { return logFirst + logLines.size() > next; });
                }
                next = std::max(next, logFirst);
                fresh.assign(logLines.begin() + static_cast<std::ptrdiff_t>(next - logFirst), logLines.end());
                next = logFirst + logLines.size();
            }
            for (const auto& line : fresh) {
                if (!onlyPID || line.pid == *onlyPID) {
                    io.out(uids ? epochLogText(line, *uids) : adbLogText(line, format));
                }
            }
            if (dump || io.gone()) {
                return 0;
            }
        }
    }
    if (name == "ps" || name == "pidof" || name == "pgrep" || name == "pkill" || name == "kill") {
        struct DeviceProcess {
            int pid;
            std::string name, arguments;
            bool host; // a process of this machine, signalled for real
        };
        std::vector<DeviceProcess> processes{{1, "init", "/system/bin/init second_stage", false},
                                             {1000, "system_server", "system_server", false}};
        {
            std::lock_guard lock(mutex);
            for (const auto& [package, pid] : pids) {
                processes.push_back({pid, package, package, false});
            }
        }
        for (const auto& process : hostProcessList()) {
            processes.push_back({process.pid, "app_process", process.arguments, true});
        }
        if (name == "ps") {
            // -o with a list of PID, NAME and ARGS columns, or the usual table; -p with a list of
            // process ids keeps only those.
            std::optional<std::string> columns;
            std::optional<std::set<int>> only;
            for (std::size_t i = 1; i + 1 < args.size(); ++i) {
                if (args[i] == "-o") {
                    columns = args[i + 1];
                } else if (args[i] == "-p") {
                    only.emplace();
                    std::istringstream list(args[i + 1]);
                    for (std::string pid; std::getline(list, pid, ',');) {
                        only->insert(std::atoi(pid.c_str()));
                    }
                }
            }
            if (only) {
                std::erase_if(processes,
                              [&](const DeviceProcess& process) { return !only->contains(process.pid); });
            }
            if (columns) {
                std::vector<std::string> names;
                std::istringstream list(*columns);
                for (std::string column; std::getline(list, column, ',');) {
                    names.push_back(column);
                }
                auto row = [&](auto cell) {
                    std::string line;
                    for (std::size_t i = 0; i < names.size(); ++i) {
                        line += (i ? " " : "") + cell(names[i]);
                    }
                    io.out(line + "\n");
                };
                row([](const std::string& column) { return column; });
                for (const auto& process : processes) {
                    row([&](const std::string& column) {
                        return column == "PID"    ? std::to_string(process.pid)
                               : column == "NAME" ? process.name
                                                  : process.arguments;
                    });
                }
                return 0;
            }
            io.out("USER           PID  PPID     VSZ    RSS WCHAN            ADDR S NAME\n");
            for (const auto& process : processes) {
                std::ostringstream row;
                row << std::left << std::setw(10)
                    << (process.pid < 10'000 && !process.host ? "system" : "u0_a100") << std::right
                    << std::setw(9) << process.pid << std::setw(6) << (process.pid == 1 ? 0 : 1)
                    << "  123456   7890 0                   0 S " << process.name << "\n";
                io.out(row.str());
            }
            return 0;
        }
        // Options, then the pattern ("--" ends the options).
        std::string pattern;
        bool full = false, exact = name == "pidof";
        int signal = SIGTERM;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--") {
                pattern = i + 1 < args.size() ? args[i + 1] : "";
                break;
            }
            if (std::optional<int> named = adbSignalOption(args[i]);
                named && name != "pgrep" && pattern.empty()) {
                signal = *named;
                continue;
            }
            if (args[i].starts_with("-") && args[i].size() > 1 && name != "kill") {
                full = full || args[i].find('f') != std::string::npos;
                exact = exact || args[i].find('x') != std::string::npos;
                continue;
            }
            pattern = args[i];
            if (name != "kill") {
                break;
            }
        }
        // pgrep and pkill take an extended regular expression, as the phone's own do.
        std::optional<std::regex> expression;
        if (name == "pgrep" || name == "pkill") {
            try {
                expression.emplace(pattern, std::regex::extended);
            } catch (const std::regex_error&) {
                io.err(name + ": bad regex '" + pattern + "'\n");
                return 2;
            }
        }
        std::vector<DeviceProcess> matched;
        for (const auto& process : processes) {
            const std::string& text = full ? process.arguments : process.name;
            bool hit = name == "kill" ? std::to_string(process.pid) == pattern
                       : !expression  ? text == pattern
                       : exact        ? std::regex_match(text, *expression)
                                      : std::regex_search(text, *expression);
            // The system's own processes are only looked up (pidof), never signalled or listed by
            // pgrep's patterns.
            if (hit && (process.host || process.pid >= 10'000 || name == "pidof")) {
                matched.push_back(process);
            }
        }
        if (name == "pidof" || name == "pgrep") {
            std::string line;
            for (const auto& process : matched) {
                line += (line.empty() || name == "pgrep" ? "" : " ") + std::to_string(process.pid) +
                        (name == "pgrep" ? "\n" : "");
            }
            io.out(name == "pidof" && !line.empty() ? line + "\n" : line);
            return matched.empty() ? 1 : 0;
        }
        for (const auto& process : matched) {
            if (process.host) {
                ::kill(process.pid, signal);
            } else {
                onPhone([this, bundle = bundleOf(process.name)](Phone&) { stopApp(bundle); });
            }
        }
        if (name == "kill" && matched.empty()) {
            io.err("kill: " + pattern + ": No such process\n");
        }
        return matched.empty() ? 1 : 0;
    }
    if (name == "mkdir" || name == "rm" || name == "ls" || name == "cat" || name == "touch") {
        bool flags = false;
        std::optional<fs::perms> mode;
        int status = 0;
        if (name == "cat" && std::none_of(args.begin() + 1, args.end(), [](const std::string& word) {
                return !word.starts_with("-") || word == "-";
            })) {
            io.out(input); // no file: standard input
            return 0;
        }
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-" && name == "cat") {
                io.out(input);
                continue;
            }
            // "mkdir -m <mode>": the mode is the option's, not a folder to make.
            if (name == "mkdir" && args[i] == "-m" && i + 1 < args.size()) {
                mode = static_cast<fs::perms>(std::strtoul(args[++i].c_str(), nullptr, 8)) & fs::perms::mask;
                continue;
            }
            if (args[i].starts_with("-")) {
                flags = true;
                continue;
            }
            auto host = hostPath(io, args[i]);
            std::error_code error;
            if (!host) {
                io.err(name + ": " + args[i] + ": Permission denied\n");
                status = 1;
            } else if (name == "mkdir") {
                bool made = adbHasFlag(args, "-p") ? (fs::create_directories(*host, error), !error)
                                                   : fs::create_directory(*host, error);
                if (!made && !(adbHasFlag(args, "-p") && fs::is_directory(*host))) {
                    io.err("mkdir: '" + args[i] +
                           "': " + (fs::exists(*host) ? "File exists" : "No such file or directory") + "\n");
                    status = 1;
                } else if (made && mode) {
                    fs::permissions(*host, *mode, error);
                }
            } else if (name == "rm") {
                bool recursive = adbHasFlag(args, "-r") || adbHasFlag(args, "-rf") || adbHasFlag(args, "-fr");
                bool force = adbHasFlag(args, "-f") || adbHasFlag(args, "-rf") || adbHasFlag(args, "-fr");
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
                std::ofstream(*host, std::ios::app);
            }
        }
        (void)flags;
        return status;
    }
    io.err("/system/bin/sh: " + name + ": inaccessible or not found\n");
    return 127;
}

} // namespace obrisk::testbed
