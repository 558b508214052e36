// Input and the screen through the shell: "input" taps, swipes, types and presses keys on the phone
// (also as "cmd input"), and "screencap" draws it.

#include "AdbInput.h"

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"
#include "AdbPhoneInput.h"
#include "AdbPhoneThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace obrisk::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A source word before the verb moves `at` along, so later indexes and size checks count from the
// verb. In "input touchscreen tap 30 60" `at` becomes 2, and tap asks for at + 3 = 5 arguments,
// the command's own name included.
int adbInputCommand(const AdbArgs& args, AdbShellIO& io, AdbPhoneThread& phone) {
    auto arg = [&](std::size_t i) { return adbArg(args, i); };
    std::size_t at = 1;
    if (arg(at) == "touchscreen" || arg(at) == "keyboard" || arg(at) == "mouse") {
        ++at;
    }
    std::string verb = arg(at);
    auto number = [&](std::size_t i) { return std::atof(arg(at + i).c_str()); };
    // Screen pixels of the turned screen; the phone works in points.
    auto point = [](double x, double y) { return PhonePoint{x / 3, y / 3}; };
    // Three pixels make one point, so "tap 300 600" touches at 100, 200. A coordinate that is not
    // a number is read by atof as 0.
    if (verb == "tap" && args.size() >= at + 3) {
        PhonePoint p = point(number(1), number(2));
        phone.toPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::down, p); });
        std::this_thread::sleep_for(30ms);
        // The lift goes through onPhone, which waits for the phone, so the command does not return
        // before the tap is complete.
        phone.onPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::up, p); });
        return 0;
    }
    if ((verb == "swipe" || verb == "draganddrop") && args.size() >= at + 5) {
        PhonePoint from = point(number(1), number(2)), to = point(number(3), number(4));
        double millis = args.size() > at + 5 ? number(5) : 300;
        // One move about every 16 ms: the default 300 ms gives 18 steps of 16.7 ms each. The floor
        // of 1 keeps a duration under 16 ms, or of zero, from dividing by zero below.
        int steps = std::max(1, static_cast<int>(millis / 16));
        phone.toPhone([from](Phone& shown) { shown.touch(PhoneTouchPhase::down, from); });
        for (int i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(millis / steps));
            // Each point is worked out from the start, not from the point before, so rounding does
            // not add up and the last step lands on `to`. From x 100 to 190 in 18 steps, the first
            // move is at 105 and the last at 190.
            PhonePoint p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
            phone.toPhone([p](Phone& shown) { shown.touch(PhoneTouchPhase::move, p); });
        }
        phone.onPhone([to](Phone& shown) { shown.touch(PhoneTouchPhase::up, to); });
        return 0;
    }
    if (verb == "text" && args.size() >= at + 2) {
        // Only the one argument after the verb is typed. Each replacement shortens the text and
        // cannot form a new "%s", so the loop ends; "a%sb" becomes "a b".
        std::string text = arg(at + 1);
        // "%s" is the way to type a space.
        for (std::size_t found; (found = text.find("%s")) != std::string::npos;) {
            text.replace(found, 2, " ");
        }
        phone.onPhone([text](Phone& shown) { shown.typeText(text); });
        return 0;
    }
    if (verb == "keyevent" && args.size() >= at + 2) {
        for (std::size_t i = at + 1; i < args.size(); ++i) {
            if (args[i] == "--longpress") {
                continue;
            }
            // Keys are handed over as they are read, so an unknown code ends the command with 1
            // after the keys before it were already given to the phone.
            auto code = adbKeyCode(args[i]);
            if (!code) {
                io.err("Error: Unknown keycode " + args[i] + "\n");
                return 1;
            }
            // Each press is timed from when it was given, not from when the one before was done.
            phone.toPhone([code = *code](Phone& shown) {
                adbPressKey(shown, code, true);
                adbPressKey(shown, code, false);
            });
        }
        phone.onPhone([](Phone&) {}); // the presses are done
        return 0;
    }
    io.err("Error: Unknown command: " + verb + "\n");
    return 1;
}

int adbScreencap(const AdbArgs& args, AdbShellIO& io, AdbPhoneThread& phone, const AdbFileSystem& files) {
    bool png = adbHasFlag(args, "-p");
    std::string file;
    // The last argument without a leading dash is the file; with none, the picture goes to the
    // shell's output.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].starts_with("-")) {
            file = args[i];
        }
    }
    if (!file.empty()) {
        png = png || file.ends_with(".png");
    }
    std::string picture = phone.screenshot(png);
    if (file.empty()) {
        io.out(picture);
        return 0;
    }
    auto host = files.hostPath(io, file);
    // A name with no host path opens an empty path, which fails, so both cases end in the same
    // error.
    std::ofstream out(host ? *host : fs::path(), std::ios::binary | std::ios::trunc);
    if (!host || !out) {
        io.err("Error opening file: " + file + " (Permission denied)\n");
        return 1;
    }
    out << picture;
    return 0;
}

} // namespace

// The handlers keep references to the phone and the files, so both must outlive the command table.
void adbAddInputCommands(AdbCommandTable& commands, AdbPhoneThread& phone, const AdbFileSystem& files) {
    commands.add("input", [&phone](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbInputCommand(args, io, phone));
    });
    // The input service takes the same verbs through cmd as through its own command.
    commands.addServiceAs("input", "input");
    commands.add("screencap", [&phone, &files](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(adbScreencap(args, io, phone, files));
    });
}

} // namespace obrisk::testbed
