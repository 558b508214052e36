#include "AdbShellReader.h"

#include <algorithm>

namespace obrisk::testbed {

namespace {

char adbQuoted(char c) {
    return c == '$'   ? AdbShellReader::quotedDollar
           : c == '*' ? AdbShellReader::quotedStar
           : c == '?' ? AdbShellReader::quotedQuestion
                      : c;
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

} // namespace

std::vector<AdbShellToken> AdbShellReader::tokens(const std::string& line) {
    std::vector<AdbShellToken> tokens;
    std::string word;
    bool inWord = false;
    auto flush = [&] {
        if (inWord) {
            tokens.push_back({word, false});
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
        word += substitutionOpen + line.substr(i + 2, close - i - 2) + substitutionClose;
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
            tokens.push_back({twoFd ? "2" + op : op, true});
        } else {
            word += c;
            inWord = true;
        }
    }
    flush();
    return tokens;
}

std::string AdbShellReader::unquoted(std::string word) {
    for (char& c : word) {
        c = c == quotedDollar ? '$' : c == quotedStar ? '*' : c == quotedQuestion ? '?' : c;
    }
    return word;
}

AdbShellScript AdbShellReader::read(const std::string& line) {
    std::vector<AdbShellToken> words = tokens(line);
    return statements(words, 0, words.size());
}

bool AdbShellReader::separates(const AdbShellToken& token) {
    return token.isOperator &&
           (token.text == ";" || token.text == "&&" || token.text == "||" || token.text == "&");
}

std::size_t AdbShellReader::findKeyword(const std::vector<AdbShellToken>& tokens, std::size_t from,
                                        std::size_t end, std::initializer_list<std::string_view> keywords) {
    int loops = 0, blocks = 0;
    bool start = true;
    for (std::size_t i = from; i < end; ++i) {
        const auto& [text, isOperator] = tokens[i];
        if (isOperator) {
            start = separates(tokens[i]) || text == "|";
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

AdbShellScript AdbShellReader::statements(const std::vector<AdbShellToken>& tokens, std::size_t at,
                                          std::size_t end) {
    AdbShellScript script;
    std::string joiner;
    while (at < end) {
        AdbShellStatement statement;
        statement.joiner = joiner;
        const auto& [first, firstIsOperator] = tokens[at];
        if (!firstIsOperator && (first == "for" || first == "if")) {
            bool loop = first == "for";
            std::size_t open = findKeyword(tokens, at + 1, end, {loop ? "do" : "then"});
            std::size_t middle = findKeyword(tokens, open + 1, end, {loop ? "done" : "else", "fi"});
            std::size_t close = middle < end && tokens[middle].text == "else"
                                    ? findKeyword(tokens, middle + 1, end, {"fi"})
                                    : middle;
            if (open >= end || close >= end || (loop && tokens[close].text != "done")) {
                statement.kind = AdbShellStatement::Kind::syntaxError;
                statement.message = "'" + first + "' unmatched";
                script.push_back(std::move(statement));
                return script; // nothing after it runs
            }
            if (loop) {
                // for <name> in <words>; do ... done
                statement.kind = AdbShellStatement::Kind::forLoop;
                statement.variable = at + 1 < open ? tokens[at + 1].text : "";
                for (std::size_t i = at + 3; i < open && !tokens[i].isOperator; ++i) {
                    statement.values.push_back(tokens[i].text);
                }
                statement.body = statements(tokens, open + 1, close);
            } else {
                statement.kind = AdbShellStatement::Kind::ifBlock;
                statement.condition = statements(tokens, at + 1, open);
                statement.body = statements(tokens, open + 1, middle);
                if (middle < close) {
                    statement.otherwise = statements(tokens, middle + 1, close);
                }
            }
            at = close + 1;
        } else {
            // One pipeline, up to ";", "&", "&&" or "||".
            std::size_t from = at;
            while (at < end && !separates(tokens[at])) {
                ++at;
            }
            statement.parts = pipeline(tokens, from, at);
            if (danglingPipe(statement.parts)) {
                statement.kind = AdbShellStatement::Kind::syntaxError;
                statement.message = "'|' unexpected";
                script.push_back(std::move(statement));
                return script;
            }
        }
        script.push_back(std::move(statement));
        joiner = at < end && separates(tokens[at]) ? tokens[at++].text : "";
    }
    return script;
}

bool AdbShellReader::danglingPipe(const std::vector<AdbShellPart>& parts) {
    // The words of each command of the pipeline; one with no command at all runs nothing.
    std::vector<std::size_t> words(1, 0);
    for (const AdbShellPart& part : parts) {
        if (part.kind == AdbShellPart::Kind::pipe) {
            words.push_back(0);
        } else if (part.kind == AdbShellPart::Kind::word) {
            ++words.back();
        }
    }
    return words.front() > 0 && std::find(words.begin() + 1, words.end(), 0) != words.end();
}

std::vector<AdbShellPart> AdbShellReader::pipeline(const std::vector<AdbShellToken>& tokens, std::size_t from,
                                                   std::size_t end) {
    using Kind = AdbShellPart::Kind;
    std::vector<AdbShellPart> parts;
    for (std::size_t i = from; i < end; ++i) {
        const auto& [text, isOperator] = tokens[i];
        if (!isOperator) {
            parts.push_back({Kind::word, text});
        } else if (text == "|") {
            parts.push_back({Kind::pipe, {}});
        } else if (text == ">" && i + 1 < end) {
            parts.push_back({Kind::output, tokens[++i].text});
        } else if (text == "2>" && i + 1 < end) {
            parts.push_back({Kind::dropErrors, tokens[++i].text});
        } else if (text == "2>&" && i + 1 < end) {
            parts.push_back({Kind::ignored, tokens[++i].text});
        } else {
            parts.push_back({Kind::ignored, text});
        }
    }
    return parts;
}

} // namespace obrisk::testbed
