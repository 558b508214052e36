/*
 * Finds the studio's desktop entry and starts the program its Exec line names, without a shell.
 * openStudio() runs a chain in which each step may give nothing and so end it with false:
 * studioURL() finds the entry, execLine() picks the value and undoes the general escapes,
 * execArguments() splits it into words, and resolveProgram() turns the first word into a path. The
 * environment passed in decides the folders, the search path and what the program is started with.
 * Nothing is kept between calls.
 */
#include "SkarvoClient/SkarvoStudio.h"

#include "Runtime/DetachedProgram.h"
#include "Runtime/Environment.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <system_error>

#include <unistd.h>

namespace obrisk::SkarvoHub {

namespace {

std::string variable(const Environment& environment, const std::string& name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string{} : found->second;
}

// Where applications' entries live, most personal first.
std::vector<std::filesystem::path> applicationFolders(const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    std::string home = variable(environment, "XDG_DATA_HOME");
    // An empty variable counts as unset here and for XDG_DATA_DIRS and PATH. With HOME empty too
    // there is no personal folder, rather than one at the root.
    if (home.empty() && !variable(environment, "HOME").empty()) {
        home = variable(environment, "HOME") + "/.local/share";
    }
    if (!home.empty()) {
        folders.emplace_back(std::filesystem::path(home) / "applications");
    }
    std::string dirs = variable(environment, "XDG_DATA_DIRS");
    if (dirs.empty()) {
        dirs = "/usr/local/share:/usr/share";
    }
    for (std::string_view dir : text::nonEmptyPieces(dirs, ':')) {
        folders.emplace_back(std::filesystem::path(dir) / "applications");
    }
    return folders;
}

// The general escapes of a desktop entry's string values.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size(); ++at) {
        // A lone backslash at the very end has nothing to escape and stays as it is.
        if (value[at] != '\\' || at + 1 == value.size()) {
            out += value[at];
            continue;
        }
        const char next = value[++at];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps its backslash, because execArguments() undoes the quoting
        // afterwards and needs to see it. In a quoted word, \\$5 becomes \$5 here and $5 there.
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

// A program named without a slash, found on the environment's search path.
std::optional<std::string> resolveProgram(const std::string& program, const Environment& environment) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    std::string path = variable(environment, "PATH");
    if (path.empty()) {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    for (std::string_view dir : text::nonEmptyPieces(path, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        std::error_code error;
        // A directory can pass the access check too, so the file type is tested first. The
        // error_code overload makes a folder that cannot be read a miss instead of an exception.
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> execLine(std::string_view entry) {
    bool inMain = false;
    for (std::string_view line : text::nonEmptyPieces(entry, '\n')) {
        line = text::trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Any other group header switches this off again, so the Exec of a "[Desktop Action
            // ...]" group is not taken for the main one.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        // The whole key is compared, so TryExec does not match, while "Exec = app" with spaces
        // does.
        if (!inMain || equals == std::string_view::npos || text::trim(line.substr(0, equals)) != "Exec") {
            continue;
        }
        return unescapeValue(text::trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool onlyFieldCodes = true; // the word so far came from field codes alone
    bool quoted = false;
    auto endWord = [&] {
        // A quoted empty word is a real argument, a lone field code is not: app "" %U gives "app"
        // and "", while --file=%u gives "--file=".
        if (inWord && !(onlyFieldCodes && word.empty())) {
            words.push_back(word);
        }
        word.clear();
        inWord = false;
        onlyFieldCodes = true;
    };
    for (std::size_t at = 0; at < exec.size(); ++at) {
        const char c = exec[at];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && at + 1 < exec.size() &&
                       std::string_view("\"`$\\").find(exec[at + 1]) != std::string_view::npos) {
                word += exec[++at];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == '"') {
            quoted = true;
            inWord = true;
            // Set on the opening quote, not on the content, so that "" survives endWord().
            onlyFieldCodes = false;
        } else if (c == '%' && at + 1 < exec.size()) {
            inWord = true;
            // The character after the percent sign is consumed either way; for a field code
            // nothing is added to the word. A percent sign at the very end has no code after it
            // and is taken literally below.
            if (exec[++at] == '%') {
                word += '%';
                onlyFieldCodes = false;
            }
        } else {
            word += c;
            inWord = true;
            onlyFieldCodes = false;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    // The last word has no blank after it to end it.
    endWord();
    if (words.empty()) {
        return std::nullopt;
    }
    return words;
}

std::optional<std::filesystem::path> studioURL(const Environment& environment) {
    for (const std::filesystem::path& folder : applicationFolders(environment)) {
        const std::filesystem::path entry = folder / studioEntryName;
        std::error_code error;
        if (std::filesystem::is_regular_file(entry, error)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> studioURL() {
    return studioURL(processEnvironment());
}

bool openStudio(const Environment& environment) {
    const auto entry = studioURL(environment);
    if (!entry) {
        return false;
    }
    std::optional<std::string> content;
    try {
        content = readWholeFile(*entry);
    } catch (...) {
        return false; // unreadable: nothing to start
    }
    const auto exec = content ? execLine(*content) : std::nullopt;
    auto arguments = exec ? execArguments(*exec) : std::nullopt;
    if (!arguments) {
        return false;
    }
    // front() is valid because execArguments() gives nothing rather than an empty list.
    const auto program = resolveProgram(arguments->front(), environment);
    if (!program) {
        return false;
    }
    // The program is passed on its own, so its word must leave the list or it would be handed over
    // as an argument too.
    arguments->erase(arguments->begin());
    return startDetached(*program, *arguments, environment);
}

void openStudio() {
    openStudio(processEnvironment());
}

} // namespace obrisk::SkarvoHub
