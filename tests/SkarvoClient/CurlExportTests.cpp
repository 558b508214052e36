/*
 * Checks the curl command line made from a network record, first as exact text and then by what a
 * real shell makes of it. For the second check, wordsInShell defines a shell function named curl
 * that prints its arguments, so nothing goes over the network and the words can be compared one by
 * one. The function runs in a temporary folder, where a stray touch would leave a file behind.
 */
#include "SkarvoClient/CurlExport.h"

#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

using namespace obrisk;

namespace {

// The response header and the error are filled in on purpose: the exact comparisons below fail if
// either finds its way into a command.
NetworkRecord request(std::string method, std::string url, std::vector<NetworkHeader> headers = {},
                      std::optional<std::string> body = std::nullopt) {
    return {.id = "r",
            .url = std::move(url),
            .method = std::move(method),
            .requestHeaders = std::move(headers),
            .responseHeaders = {{"Server", "not exported"}},
            .requestBody = std::move(body),
            .error = "not exported"};
}

// The words a POSIX shell makes of `command` when it is pasted in: curl is a function there that
// prints each of its arguments followed by a NUL, run in an empty folder that must stay empty.
std::vector<std::string> wordsInShell(const std::string& command) {
    // This must be a writable array, since mkdtemp replaces the X characters in place with the
    // name it made.
    char folder[] = "/tmp/curl-export-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    // If cd fails, the script ends with status 9 instead of running the command in whatever folder
    // the test was started from.
    std::string script = std::string("cd ") + folder + " || exit 9\n" +
                         "curl() { for word in \"$@\"; do printf '%s\\000' \"$word\"; done; }\n" + command +
                         "\n";
    auto result = obrisk::testing::runChild("/bin/sh", {}, script);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the command made files";
    std::filesystem::remove_all(folder);
    std::vector<std::string> words;
    std::string_view out = result.out;
    // Each word ends at its NUL, so empty words and words with newlines come back intact. Output
    // after the last NUL is ignored.
    for (std::size_t end; (end = out.find('\0')) != std::string_view::npos; out.remove_prefix(end + 1)) {
        words.emplace_back(out.substr(0, end));
    }
    return words;
}

} // namespace

TEST(CurlExport, CommandsQuoteEveryWord) {
    struct Case {
        NetworkRecord record;
        std::string command;
    };
    // A single quote closes the quoted word, adds an escaped quote and opens it again, so it's
    // becomes 'it'\''s'. Accept-Encoding in any letter case adds --compressed, once even for two
    // such headers. An empty body leaves out --data-raw, but a body of three spaces keeps it.
    const Case cases[] = {
        {request("GET", "https://example.com/a"), "curl -X 'GET' --url 'https://example.com/a'"},
        {request("GET", "https://example.com/it's"), "curl -X 'GET' --url 'https://example.com/it'\\''s'"},
        {request("POST", "u", {{"X-A", "1"}, {"X-A", "2"}}),
         "curl -X 'POST' --url 'u' -H 'X-A: 1' -H 'X-A: 2'"},
        {request("GET", "u", {{"aCCept-ENCODING", "gzip"}, {"Accept-Encoding", "br"}, {"B", ""}}),
         "curl -X 'GET' --url 'u' -H 'aCCept-ENCODING: gzip' -H 'Accept-Encoding: br' -H 'B: ' --compressed"},
        {request("PUT", "u", {}, ""), "curl -X 'PUT' --url 'u'"},
        {request("PUT", "u", {}, "   "), "curl -X 'PUT' --url 'u' --data-raw '   '"},
        {request("PUT", "u", {}, "line 1\n\tline 2\n"),
         "curl -X 'PUT' --url 'u' --data-raw 'line 1\n\tline 2\n'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CurlExport::command(c.record), c.command);
    }
}

TEST(CurlExport, APastedCommandRunsNothingButCurl) {
    struct Case {
        NetworkRecord record;
        std::vector<std::string> words;
    };
    // One string holds command substitution in both forms, separators, a pipe, a background job,
    // both kinds of quotes, a backslash and a variable. Each touch that ran would leave a file for
    // wordsInShell to find.
    const std::string hostile = "$(touch a) `touch b` ; touch c | touch d & touch e 'f' \"g\" \\ $HOME";
    const Case cases[] = {
        {request("`id`", "https://example.com/"), {"-X", "`id`", "--url", "https://example.com/"}},
        {request("a|sh", "u"), {"-X", "a|sh", "--url", "u"}},
        {request("$HOME'&'", "-K/etc/passwd"), {"-X", "$HOME'&'", "--url", "-K/etc/passwd"}},
        {request("GET", "https://example.com/" + hostile, {{"X-" + hostile, hostile}},
                 hostile + "\n" + hostile),
         {"-X", "GET", "--url", "https://example.com/" + hostile, "-H", "X-" + hostile + ": " + hostile,
          "--data-raw", hostile + "\n" + hostile}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wordsInShell(CurlExport::command(c.record)), c.words) << c.record.method;
    }
}
