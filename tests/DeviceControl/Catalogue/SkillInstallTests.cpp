#include "DeviceControl/Catalogue/SkillInstall.h"
#include "Runtime/Clock.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdlib.h>

namespace obrisk {
namespace {

using testing::readFile;

namespace fs = std::filesystem;
using Outcome = SkillInstall::Outcome;

void writeSkillFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path under a folder with its content (folders and links marked), to compare whole trees.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(root)) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string key = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            entries[key] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[key] = "/";
        } else {
            entries[key] = readFile(entry.path());
        }
    }
    return entries;
}

const std::string alphaSkill =
    "---\nname: alpha\ndescription: Drive \"devices\" with C:\\tools  \n---\n\n# Alpha\n\nUse it well.\n\n";

class SkillInstallTests : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/skill-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        source = root / "Resources" / "skills";
        backups = root / "home" / "skill-backups";
        home = root / "home";
        writeSkillFile(source / "alpha" / "SKILL.md", alphaSkill);
        writeSkillFile(source / "alpha" / "references" / "guide.md", "guide\n");
        writeSkillFile(source / "alpha" / ".DS_Store", "hidden\n");
        writeSkillFile(source / "alpha" / ".cache" / "x.md", "hidden folder\n");
        writeSkillFile(source / "beta" / "SKILL.md", "no front matter\n");
        writeSkillFile(source / "notes" / "readme.md", "not a skill\n");
        writeSkillFile(source / "zz-file", "plain file\n");
    }
    void TearDown() override { fs::remove_all(root); }

    // A fixed moment: 2026-03-04 05:06:07 UTC.
    VirtualClock clock{Clock::TimePoint{std::chrono::hours(1)},
                       std::chrono::system_clock::from_time_t(1772600767)};

    SkillInstall installer(bool dryRun = false) const {
        return SkillInstall(source, backups, dryRun, &clock);
    }
    fs::path skills() const { return home / ".claude" / "skills"; }

    // Runs the same install dry and then for real: the outcomes match and the dry run changed nothing.
    Outcome installBoth(const std::string& name) {
        const auto before = tree(root);
        const Outcome dry = installer(true).install(name, skills());
        EXPECT_EQ(tree(root), before) << "a dry run changed the file system";
        const Outcome real = installer().install(name, skills());
        EXPECT_EQ(dry, real);
        return real;
    }

    fs::path root, source, backups, home;
};

TEST_F(SkillInstallTests, SkillNamesAreFoldersWithASkillFileInOrder) {
    fs::create_directories(source / ".hidden-skill");
    writeSkillFile(source / ".hidden-skill" / "SKILL.md", "x");
    fs::create_directory_symlink(source / "alpha", source / "linked");
    EXPECT_EQ(installer().skillNames(), (std::vector<std::string>{".hidden-skill", "alpha", "beta"}));
    EXPECT_THROW(SkillInstall(root / "missing", backups, false).skillNames(), fs::filesystem_error);
}

TEST_F(SkillInstallTests, InstallUnchangedAndRecordRewrite) {
    EXPECT_EQ(installBoth("alpha"), Outcome::installed());
    const fs::path copy = skills() / "alpha";
    const SkillInstall::HashMap expected = {
        {"SKILL.md", SkillInstall::digest(alphaSkill)},
        {"references/guide.md", SkillInstall::digest("guide\n")},
    };
    EXPECT_EQ(SkillInstall::record(copy), expected);
    EXPECT_EQ(SkillInstall::hashes(copy), expected);
    EXPECT_FALSE(fs::exists(copy / ".DS_Store")); // hidden files are not carried over
    EXPECT_FALSE(fs::exists(copy / ".cache"));

    const auto installedTree = tree(root);
    EXPECT_EQ(installBoth("alpha"), Outcome::unchanged());
    EXPECT_EQ(tree(root), installedTree);

    // A missing record is written back, except in a dry run.
    fs::remove(copy / SkillInstall::recordName);
    EXPECT_EQ(installer(true).install("alpha", skills()), Outcome::unchanged());
    EXPECT_FALSE(fs::exists(copy / SkillInstall::recordName));
    EXPECT_EQ(installer().install("alpha", skills()), Outcome::unchanged());
    EXPECT_EQ(SkillInstall::record(copy), expected);

    // A hidden file the person adds is not an edit.
    writeSkillFile(copy / ".notes", "mine\n");
    EXPECT_EQ(installBoth("alpha"), Outcome::unchanged());
}

TEST_F(SkillInstallTests, UntouchedCopyIsUpdatedEditedCopyIsBackedUp) {
    installer().install("alpha", skills());
    const fs::path copy = skills() / "alpha";

    writeSkillFile(source / "alpha" / "references" / "guide.md", "guide v2\n");
    EXPECT_EQ(installBoth("alpha"), Outcome::updated());
    EXPECT_EQ(readFile(copy / "references" / "guide.md"), "guide v2\n");
    EXPECT_EQ(SkillInstall::record(copy)->at("references/guide.md"), SkillInstall::digest("guide v2\n"));
    EXPECT_FALSE(fs::exists(backups));

    // Edited by the person, three times within the same second: three distinct backups.
    const fs::path flat = fs::path(skills().parent_path().string().substr(1));
    std::string flatName = flat.string();
    std::replace(flatName.begin(), flatName.end(), '/', '_');
    for (const std::string stamp : {"20260304-050607", "20260304-050607-2", "20260304-050607-3"}) {
        writeSkillFile(copy / "SKILL.md", "edited " + stamp);
        writeSkillFile(copy / ".private", "hidden but kept in the backup");
        const fs::path backup = backups / stamp / (flatName + "_skills") / "alpha";
        EXPECT_EQ(installBoth("alpha"), Outcome::replaced(backup));
        EXPECT_EQ(readFile(backup / "SKILL.md"), "edited " + stamp);
        EXPECT_EQ(readFile(backup / ".private"), "hidden but kept in the backup");
        EXPECT_EQ(readFile(copy / "SKILL.md"), alphaSkill);
    }

    // A copy never installed by us (no record) that differs is backed up too.
    writeSkillFile(skills() / "beta" / "SKILL.md", "someone else's\n");
    EXPECT_EQ(installBoth("beta").kind, Outcome::Kind::replaced);
    EXPECT_EQ(readFile(skills() / "beta" / "SKILL.md"), "no front matter\n");
}

TEST_F(SkillInstallTests, WhatThePersonAddedToAnUntouchedCopyTakesTheBackupPath) {
    // Hidden files, links and folders are not in the digests, so only the record tells them apart.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> additions = {
        {"a hidden file", [](const fs::path& copy) { writeSkillFile(copy / ".notes", "mine\n"); }},
        {"a hidden folder",
         [](const fs::path& copy) { writeSkillFile(copy / ".drafts" / "a.md", "mine\n"); }},
        {"a link", [](const fs::path& copy) { fs::create_symlink("SKILL.md", copy / "linked.md"); }},
        {"an empty folder", [](const fs::path& copy) { fs::create_directories(copy / "mine"); }},
    };
    for (const auto& [what, add] : additions) {
        fs::remove_all(skills());
        fs::remove_all(backups);
        writeSkillFile(source / "alpha" / "references" / "guide.md", "guide\n");
        installer().install("alpha", skills());
        const fs::path copy = skills() / "alpha";
        add(copy);
        const auto added = tree(copy);

        writeSkillFile(source / "alpha" / "references" / "guide.md", "guide v2\n");
        const Outcome outcome = installBoth("alpha");
        ASSERT_EQ(outcome.kind, Outcome::Kind::replaced) << what;
        EXPECT_EQ(tree(outcome.backup), added) << what;
        EXPECT_EQ(readFile(copy / "references" / "guide.md"), "guide v2\n") << what;
    }
}

TEST_F(SkillInstallTests, LinksAndFilesInTheWayAreLeftAlone) {
    const fs::path elsewhere = root / "elsewhere";
    writeSkillFile(elsewhere / "SKILL.md", "not ours\n");
    fs::create_directories(skills());
    fs::create_directory_symlink(elsewhere, skills() / "alpha");
    writeSkillFile(skills() / "beta", "a file where a skill folder belongs\n");
    EXPECT_EQ(installBoth("alpha"), Outcome::skipped((skills() / "alpha").string() + " is a symbolic link"));
    EXPECT_EQ(installBoth("beta"), Outcome::skipped((skills() / "beta").string() + " is a file"));
    EXPECT_EQ(tree(elsewhere), (std::map<std::string, std::string>{{"SKILL.md", "not ours\n"}}));

    const fs::path rules = home / ".cursor" / "rules";
    fs::create_directories(rules / "folder.mdc");
    fs::create_symlink(elsewhere / "SKILL.md", rules / "link.mdc");
    EXPECT_EQ(installer().installRule("r", "folder.mdc", rules),
              Outcome::skipped((rules / "folder.mdc").string() + " is not a file"));
    EXPECT_EQ(installer().installRule("r", "link.mdc", rules),
              Outcome::skipped((rules / "link.mdc").string() + " is a symbolic link"));
    EXPECT_EQ(readFile(elsewhere / "SKILL.md"), "not ours\n");
}

TEST_F(SkillInstallTests, HashesSkipHiddenEntriesAndLinks) {
    const fs::path folder = root / "h";
    writeSkillFile(folder / "a.md", "a");
    writeSkillFile(folder / "sub" / "b.md", "b");
    writeSkillFile(folder / ".git" / "config", "hidden");
    writeSkillFile(root / "outside.md", "secret");
    fs::create_symlink(root / "outside.md", folder / "out.md");
    fs::create_directory_symlink(root / "Resources", folder / "linked-dir");
    EXPECT_EQ(SkillInstall::hashes(folder), (SkillInstall::HashMap{{"a.md", SkillInstall::digest("a")},
                                                                   {"sub/b.md", SkillInstall::digest("b")}}));
    EXPECT_TRUE(SkillInstall::hashes(root / "missing").empty());
    EXPECT_EQ(SkillInstall::digest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SkillInstallTests, DamagedRecordsCountAsNone) {
    const fs::path folder = root / "r";
    fs::create_directories(folder);
    EXPECT_EQ(SkillInstall::record(folder), std::nullopt);
    for (const char* text :
         {"not json", "[1]", "{\"version\":1}", "{\"files\":{\"a\":1}}", "{\"files\":[]}"}) {
        writeSkillFile(folder / SkillInstall::recordName, text);
        EXPECT_EQ(SkillInstall::record(folder), std::nullopt) << text;
    }
    writeSkillFile(folder / SkillInstall::recordName, "{\"files\":{\"a\":\"d\"},\"version\":7}");
    EXPECT_EQ(SkillInstall::record(folder), (SkillInstall::HashMap{{"a", "d"}}));
    // What we write reads back, awkward names included.
    const SkillInstall::HashMap files = {{"a \"quoted\"\\name.md", "1"}, {"sub/b.md", "2"}};
    SkillInstall::writeRecord(files, folder);
    EXPECT_EQ(SkillInstall::record(folder), files);
    SkillInstall::writeRecord({}, folder);
    EXPECT_EQ(SkillInstall::record(folder), SkillInstall::HashMap{});
}

TEST(SkillInstallRuleTests, RuleTextFromASkill) {
    const std::string body = "\n# Alpha\n\nUse it well.\n\nReference guides: "
                             "`.agents/skills/alpha/references/`, under the project or your "
                             "home folder.\n";
    const std::string expected =
        "---\ndescription: \"Drive \\\"devices\\\" with C:\\\\tools\"\nalwaysApply: false\n"
        "---\n<!-- obrisk-install sha256=" +
        SkillInstall::digest(body) + "-->" + body;
    EXPECT_EQ(SkillInstall::cursorRule(alphaSkill, ".agents/skills/alpha/references/"), expected);
    EXPECT_TRUE(SkillInstall::ruleIsUntouched(expected));

    for (const char* skill : {
             "no front matter\n",
             "---\nname: x\n---\nbody", // no description
             "---\ndescription:  \t \n---\nbody", // empty description
             "---\n---\ndescription: x\n---\nbody", // front matter closes at once
             "---\ndescription: x\nbody without closing\n", // never closed
             "---\n Description: x\n---\nbody", // not at the start of the line
         }) {
        EXPECT_EQ(SkillInstall::cursorRule(skill, "g"), std::nullopt) << skill;
    }
    EXPECT_TRUE(SkillInstall::cursorRule("---\n\nname: x\n\ndescription:\tok\n---\n", "g").has_value());
    EXPECT_FALSE(SkillInstall::ruleIsUntouched("no marker"));
    EXPECT_FALSE(SkillInstall::ruleIsUntouched("<!-- obrisk-install sha256=abc but never closed"));
}

TEST_F(SkillInstallTests, RuleOutcomesFollowTheMarker) {
    const fs::path rules = home / ".cursor" / "rules";
    const std::string rule = *SkillInstall::cursorRule(alphaSkill, "g/");
    EXPECT_EQ(installer(true).installRule(rule, "alpha.mdc", rules), Outcome::installed());
    EXPECT_FALSE(fs::exists(home / ".cursor"));
    EXPECT_EQ(installer().installRule(rule, "alpha.mdc", rules), Outcome::installed());
    EXPECT_EQ(readFile(rules / "alpha.mdc"), rule);
    EXPECT_EQ(installer().installRule(rule, "alpha.mdc", rules), Outcome::unchanged());

    // Front matter edits leave the marker's digest intact: overwritten without a backup.
    std::string frontEdited = rule;
    frontEdited.replace(frontEdited.find("alwaysApply: false"), 18, "alwaysApply: true");
    writeSkillFile(rules / "alpha.mdc", frontEdited);
    EXPECT_EQ(installer(true).installRule(rule, "alpha.mdc", rules), Outcome::updated());
    EXPECT_EQ(readFile(rules / "alpha.mdc"), frontEdited);
    EXPECT_EQ(installer().installRule(rule, "alpha.mdc", rules), Outcome::updated());
    EXPECT_EQ(readFile(rules / "alpha.mdc"), rule);

    // Body edits are the person's work: backed up first.
    writeSkillFile(rules / "alpha.mdc", rule + "my note\n");
    std::string flatName = rules.string().substr(1);
    std::replace(flatName.begin(), flatName.end(), '/', '_');
    const fs::path backup = backups / "20260304-050607" / flatName / "alpha.mdc";
    EXPECT_EQ(installer(true).installRule(rule, "alpha.mdc", rules), Outcome::replaced(backup));
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_EQ(installer().installRule(rule, "alpha.mdc", rules), Outcome::replaced(backup));
    EXPECT_EQ(readFile(backup), rule + "my note\n");
    EXPECT_EQ(readFile(rules / "alpha.mdc"), rule);

    // Text that is not UTF-8 is a read error, not something to overwrite.
    writeSkillFile(rules / "bad.mdc", "\xff\xfe bytes");
    EXPECT_THROW(installer().installRule(rule, "bad.mdc", rules), fs::filesystem_error);
    EXPECT_EQ(readFile(rules / "bad.mdc"), "\xff\xfe bytes");
    // No temporary files are left beside the rules.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(rules)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"alpha.mdc", "bad.mdc"}));
}

} // namespace
} // namespace obrisk
