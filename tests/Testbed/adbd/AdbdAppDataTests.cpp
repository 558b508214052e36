// The testbed Android device's app data tools through the real debug bridge, as a phone's behave:
// run-as enters only a debuggable app, in its data folder, and an app's folder is its own (the
// shell cannot reach it, the app reaches nothing else under /data); the shell's base64, stat, cd,
// command substitution, exit statuses and loops; notifications posted from the shell and taken back
// by the UI helper; broadcasts to an app; and apps' launcher shortcuts.

#include "AdbdBridge.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;

struct AppDataDevice {
    AdbdHarness device{"TBDAT" + std::to_string(::getpid())};

    AdbdHarness::Ran shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command});
    }
    void install(const ApkManifest& manifest) {
        auto ran = installPackage(device, manifest);
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    }
    void check(const std::vector<ShellCase>& cases) { checkShellCases(device, cases); }
};

TEST(AdbdAppData, RunAsEntersOnlyADebuggableAppAndOnlyItsOwnFolder) {
    AppDataDevice phone;
    phone.install({"local.example.debug", "1", "1.0", "Debug", /*debuggable=*/true});
    phone.install({"local.example.release", "1", "1.0", "Release"});
    const std::string debug = "run-as local.example.debug ";
    phone.check({
        {debug + "pwd", 0, "/data/user/0/local.example.debug\n", ""},
        {"run-as local.example.release true", 1, "",
         "run-as: package not debuggable: local.example.release\n"},
        {"run-as local.obrisk.testbed.notes true", 1, "", "package not debuggable"},
        {"run-as com.absent true", 1, "", "run-as: unknown package: com.absent\n"},
        // The app writes what the shell pipes to it; a quote survives both shells.
        {"echo 'it'\\''s here' > /data/local/tmp/note; cat /data/local/tmp/note | " + debug +
             "sh -c 'mkdir -p \"$(dirname '\\''docs/a b.txt'\\'')\" && cat > '\\''docs/a b.txt'\\'''",
         0, "", ""},
        {debug + "cat 'docs/a b.txt'", 0, "it's here\n", ""},
        {debug + "cat '/data/data/local.example.debug/docs/a b.txt'", 0, "it's here\n", ""},
        // The shell reaches no app's folder, and the app nothing of the shell's under /data.
        {"cat '/data/user/0/local.example.debug/docs/a b.txt'", 1, "", "Permission denied"},
        {"ls /data/data/local.example.debug", 1, "", "Permission denied"},
        {debug + "cat /data/local/tmp/note", 1, "", "Permission denied"},
        {debug + "cat ../local.example.release/x", 1, "", "Permission denied"},
        {debug + "test -f 'docs/a b.txt'", 0, "", ""},
        {debug + "test -f docs", 1, "", ""},
        {debug + "base64 'docs/a b.txt'", 0, "aXQncyBoZXJlCg==\n", ""},
        {debug + "sh -c 'cd docs || exit 9; stat -c '\\''%F|%s|%n'\\'' .* * 2>/dev/null; exit 0'", 0,
         "regular file|10|a b.txt\n", ""},
        {debug + "sh -c 'cd nowhere || exit 9; echo not here'", 9, "",
         "cd: nowhere: No such file or directory"},
        // Nothing is left of the package's folder once it is removed.
        {"pm uninstall local.example.debug", 0, "Success\n", ""},
        {"run-as local.example.debug true", 1, "", "unknown package"},
    });
    EXPECT_FALSE(fs::exists(phone.device.root() / "data/user/0/local.example.debug"));
}

TEST(AdbdAppData, TheShellsToolsAndStatements) {
    AppDataDevice phone;
    std::string lines;
    for (int i = 0; i < 100; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(phone
                  .shell("mkdir -p /data/local/tmp/t/sub && touch /data/local/tmp/t/empty && printf '" +
                         std::string("%s") + "' '" + lines + "' > /data/local/tmp/t/lines")
                  .status,
              0);
    auto wrapped = phone.shell("base64 /data/local/tmp/t/lines");
    EXPECT_EQ(wrapped.status, 0);
    EXPECT_EQ(wrapped.out.find('\n'), 76u); // toybox wraps at 76 characters
    phone.check({
        {"base64 /data/local/tmp/t/lines | base64 -d | tail -n 1", 0, "line 99\n", ""},
        {"echo '!!' | base64 -d", 1, "", "base64: bad input"},
        {"base64 /data/local/tmp/t/none", 1, "", "base64: /data/local/tmp/t/none: No such file or directory"},
        {"cd /data/local/tmp/t && stat -c '%F|%n' * .*; pwd", 0,
         "regular empty file|empty\nregular file|lines\ndirectory|sub\n/data/local/tmp/t\n", "stat: '.*'"},
        {"stat -c '%s' /data/local/tmp/t/lines", 0, std::to_string(lines.size()) + "\n", ""},
        {"cd /data/local/tmp/t; echo \"$(dirname sub/x) $(basename /a/b/)\"", 0, "sub b\n", ""},
        {"cd /nowhere 2>/dev/null || echo gone", 0, "gone\n", ""},
        {"false; status=$?; echo before; exit $status", 1, "before\n", ""},
        {"sh -c 'exit 4'; echo $?", 0, "4\n", ""},
        {"for f in a b c; do [ $f = b ] && continue; echo $f; done", 0, "a\nc\n", ""},
        {"for f in a b c; do [ $f = b ] && break; echo $f; done; echo end", 0, "a\nend\n", ""},
        // Quoted patterns and dollars are words, not paths or variables.
        {"cd /data/local/tmp/t; echo '*' '$(pwd)' \\* \"?\"", 0, "* $(pwd) * ?\n", ""},
    });
}

TEST(AdbdAppData, NotificationsBroadcastsAndShortcuts) {
    AppDataDevice phone;
    const std::string notes = "local.obrisk.testbed.notes";
    phone.check({
        {"cmd notification post -S bigtext -t 'It'\\''s here' obrisk-1A2B3C4D 'The body'", 0, "", ""},
        {"cmd notification post -t again obrisk-1A2B3C4D 'Same tag'; cmd notification post t2 x", 0, "", ""},
        {"cmd notification list", 0,
         "0|com.android.shell|2020|obrisk-1A2B3C4D|2000\n0|com.android.shell|2020|t2|2000\n", ""},
        {"cmd notification post -S fancy t x", 255, "", "unrecognized notification style: fancy"},
        {"cmd notification post lonely", 255, "usage: cmd notification post [flags] <tag> <text>\n", ""},
        {"cmd shortcut get-shortcuts --flags 11 com.absent", 0, "", ""},
        {"cmd shortcut get-shortcuts --flags 2 " + notes, 0, "", ""},
        {"am start -a " + notes + ".new -n " + notes + "/.MainActivity", 0,
         "Starting: Intent { act=" + notes + ".new cmp=" + notes + "/.MainActivity }\n", ""},
        {"dumpsys window | grep mCurrentFocus", 0,
         "  mCurrentFocus=Window{1 u0 " + notes + "/.MainActivity}\n", ""},
        {"am broadcast -a local.obrisk.device.NOTIFICATION -p " + notes + " --es 'a' 'it'\\''s' --es b 2", 0,
         "Broadcasting: Intent { act=local.obrisk.device.NOTIFICATION flg=0x400000 pkg=" + notes +
             " (has extras) }\nBroadcast completed: result=0\n",
         ""},
    });
    auto listed = phone.shell("cmd shortcut get-shortcuts --flags 11 " + notes);
    EXPECT_EQ(listed.out, "ShortcutInfo {id=new, flags=0x120 [Im|Man], packageName=" + notes +
                              ", activity=ComponentInfo{" + notes + "/" + notes +
                              ".MainActivity}, shortLabel=New Note, intents=[Intent { act=" + notes +
                              ".new cmp=" + notes + "/.MainActivity }/null], rank=0}\n");
    // The running app said what it received.
    auto logged = phone.shell("logcat -d -v brief");
    EXPECT_NE(logged.out.find("Received local.obrisk.device.NOTIFICATION: a=it's, b=2"), std::string::npos)
        << logged.out;
}

} // namespace
} // namespace obrisk::testbed
