// A UI helper for the client's tests: speaks the helper pipe on its standard input and output the
// way the device's helper does, steered by the test.
//
//   android-helper-standin <folder> <launch line>
//
// <folder>/mode picks how it starts and ends (default "normal"):
//   normal        ready line (after some noise), answers, and on end of input reports restored, exits 0
//   exit1         as normal, but exits 1 after reporting restored
//   norestore     on end of input exits 0 without reporting restored
//   hang          on end of input reports nothing, ignores SIGTERM and never exits
//   readydisplay  the ready line and a display report in one write, then as normal
//   noready       70,000 bytes of noise and no ready line
//   quiet         writes nothing at all
// A request's payload steers its answer: "#fail:<text>", "#busy:<text>", "#unsupported:<text>"
// answer with that status; "#silent" answers nothing; "#hold" answers only when the next request
// comes (just before it); "#exit" ends the helper at once without restoring; "#display" sends a
// display report (100, 200, 90) first. Anything else is answered ok: with the payload, or for an
// empty payload "front.app" (op 33), "clip" (op 34) or nothing. Posted requests (id 0xFFFFFFFF)
// get no answer. A file <folder>/reply-<op> makes every such request answer ok with its content, a
// file <folder>/fail-<op> makes it fail with its content, and a file <folder>/silent-<op> leaves it
// unanswered. Every request is logged to
// <folder>/helper.log as "<sid> <id> <op> <payload>" (the payload in hex for ops 3 and 5).

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

std::string standinFolder;
std::string standinSid;

void logLine(const std::string& line) {
    std::ofstream log(standinFolder + "/helper.log", std::ios::app);
    log << line << '\n';
}

void writeAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) {
            std::_Exit(3);
        }
        sent += static_cast<std::size_t>(n);
    }
}

void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

std::string frame(std::uint32_t id, std::uint8_t status, const std::string& body) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, id);
    out += static_cast<char>(status);
    return out + body;
}

std::string displayReport() {
    std::string body;
    put32(body, 100);
    put32(body, 200);
    put32(body, 90);
    return frame(0, 5, body);
}

std::optional<std::string> fileText(const std::string& name) {
    std::ifstream in(standinFolder + "/" + name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool readExactly(std::string& out, std::size_t count) {
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(STDIN_FILENO, out.data() + got, count - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    standinFolder = argv[1];
    std::string line = argv[2];
    if (auto at = line.find("--sid="); at != std::string::npos) {
        standinSid = line.substr(at + 6);
    }
    std::string mode = "normal";
    {
        std::ifstream file(standinFolder + "/mode");
        if (file) {
            std::getline(file, mode);
        }
    }
    logLine(standinSid + " start");
    if (mode == "hang") {
        std::signal(SIGTERM, SIG_IGN);
    }

    if (mode == "quiet" || mode == "noready") {
        if (mode == "noready") {
            writeAll(std::string(70000, 'x'));
        }
        std::string ignored;
        while (readExactly(ignored, 1)) { }
        return 0;
    }
    if (mode == "readydisplay") {
        writeAll("obrisk-helper ready 1\n" + displayReport());
    } else {
        writeAll("starting up\nobrisk-helper ready 1\n");
    }

    std::optional<std::uint32_t> held;
    std::string header, payload;
    while (readExactly(header, 9)) {
        std::uint32_t length = get32(header, 0);
        std::uint32_t id = get32(header, 4);
        int op = static_cast<unsigned char>(header[8]);
        if (!readExactly(payload, length)) {
            break;
        }
        logLine(standinSid + " " + std::to_string(id) + " " + std::to_string(op) + " " +
                (op == 3 || op == 5 ? hex(payload) : payload));
        if (held) {
            writeAll(frame(*held, 0, "held"));
            held.reset();
        }
        if (id == 0xFFFFFFFFu) {
            continue;
        }
        auto text = [&](std::string_view prefix) { return payload.substr(prefix.size()); };
        if (fileText("silent-" + std::to_string(op))) {
        } else if (auto failure = fileText("fail-" + std::to_string(op))) {
            writeAll(frame(id, 1, *failure));
        } else if (auto reply = fileText("reply-" + std::to_string(op))) {
            writeAll(frame(id, 0, *reply));
        } else if (payload.rfind("#fail:", 0) == 0) {
            writeAll(frame(id, 1, text("#fail:")));
        } else if (payload.rfind("#busy:", 0) == 0) {
            writeAll(frame(id, 3, text("#busy:")));
        } else if (payload.rfind("#unsupported:", 0) == 0) {
            writeAll(frame(id, 2, text("#unsupported:")));
        } else if (payload == "#silent") {
        } else if (payload == "#hold") {
            held = id;
        } else if (payload == "#exit") {
            return 0;
        } else if (payload == "#display") {
            writeAll(displayReport() + frame(id, 0, ""));
        } else if (!payload.empty()) {
            writeAll(frame(id, 0, payload));
        } else {
            writeAll(frame(id, 0, op == 33 ? "front.app" : op == 34 ? "clip" : ""));
        }
    }
    logLine(standinSid + " eof");
    if (mode == "norestore") {
        return 0;
    }
    if (mode == "hang") {
        for (;;) {
            ::pause();
        }
    }
    writeAll(frame(0, 4, ""));
    return mode == "exit1" ? 1 : 0;
}
