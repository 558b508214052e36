#include "App/Feedback/ErrorLog.h"
#include "App/Feedback/ReportRedaction.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Source = ErrorEntry::Source;
using Time = std::chrono::system_clock::time_point;

const Time t0 = Time(std::chrono::seconds(1'741'352'709));

ReportRedaction testRedaction() {
    return ReportRedaction(std::vector<std::string>{}, "/home/ann", {"Ann Lee"});
}

std::vector<std::string> textsOf(const ErrorLog& log) {
    std::vector<std::string> texts;
    for (const auto& entry : log.orderedEntries()) {
        texts.push_back(entry.text);
    }
    return texts;
}

TEST(ErrorLog, RepeatsWithinTenSecondsOfTheSameSourceAreDropped) {
    ErrorLog log(200, testRedaction());
    log.record(Source::agent, "A", t0);
    log.record(Source::agent, "A", t0 + 3s); // repeat: dropped
    log.record(Source::agent, "  A\n", t0 + 4s); // same after cleaning: dropped
    log.record(Source::device, "A", t0 + 5s); // other source: kept
    log.record(Source::agent, "A", t0 - 1s); // earlier time counts as inside: dropped
    log.record(Source::agent, "A", t0 + 10s); // 10 s later: kept
    log.record(Source::stage, "/home/ann/x", t0); // cleaned before the check...
    log.record(Source::stage, "/home/ann/x ", t0); // ...so this is a repeat
    log.record(Source::lease, "A", t0);
    log.record(Source::lease, "B", t0 + 1s);
    log.record(Source::lease, "A", t0 + 2s); // compared with B only: kept
    EXPECT_EQ(textsOf(log), (std::vector<std::string>{"A", "A", "A", "~/x", "A", "B", "A"}));
    auto entries = log.orderedEntries();
    EXPECT_EQ(entries[1], (ErrorEntry{t0 + 5s, Source::device, "A"}));
}

TEST(ErrorLog, TextIsOneCleanedLineOfAtMost600Characters) {
    ErrorLog log(200, testRedaction());
    log.record(Source::notice, std::nullopt, t0);
    log.record(Source::notice, " \n\t ", t0);
    EXPECT_EQ(log.count(), 0u);
    log.record(Source::notice, "first line\nsecond for Ann Lee token=abc", t0);
    // 700 characters of two bytes each: the cut counts characters, not bytes.
    std::string accented;
    for (int index = 0; index < 700; ++index) {
        accented += "\u00e9";
    }
    log.record(Source::stream, accented, t0);
    auto entries = log.orderedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "first line. second for [name] token=[removed]");
    EXPECT_EQ(entries[1].text.size(), 1200u);
}

TEST(ErrorLog, RingKeepsTheNewestEntriesInOrder) {
    ErrorLog log(200, testRedaction());
    for (int index = 1; index <= 201; ++index) {
        log.record(Source::device, "entry " + std::to_string(index), t0 + std::chrono::seconds(index));
    }
    auto texts = textsOf(log);
    ASSERT_EQ(texts.size(), 200u);
    EXPECT_EQ(texts.front(), "entry 2");
    EXPECT_EQ(texts.back(), "entry 201");
}

TEST(ErrorLog, PersonalNamesOfTwoCharactersOrMoreAreKept) {
    ErrorLog log(200, testRedaction());
    log.notePersonalNames({"J", "Jo", "Ann's iPhone", "Jo"});
    EXPECT_EQ(log.personalNames(), (std::set<std::string>{"Ann's iPhone", "Jo"}));
}

TEST(ErrorLog, ConcurrentRecordersLoseNothingAndKeepTheRingWhole) {
    ErrorLog log(200, testRedaction());
    constexpr int threads = 8;
    constexpr int perThread = 100;
    std::vector<std::thread> recorders;
    for (int thread = 0; thread < threads; ++thread) {
        recorders.emplace_back([&log, thread] {
            for (int index = 0; index < perThread; ++index) {
                log.record(Source::agent, "call " + std::to_string(thread) + "." + std::to_string(index), t0);
                if (index % 10 == 0) {
                    log.notePersonalNames({"name " + std::to_string(thread)});
                    EXPECT_LE(log.orderedEntries().size(), 200u);
                }
            }
        });
    }
    for (auto& recorder : recorders) {
        recorder.join();
    }
    auto texts = textsOf(log);
    ASSERT_EQ(texts.size(), 200u);
    std::set<std::string> distinct(texts.begin(), texts.end());
    EXPECT_EQ(distinct.size(), 200u);
    // Each thread's entries stay in its own order.
    for (int thread = 0; thread < threads; ++thread) {
        int previous = -1;
        for (const auto& text : texts) {
            std::string prefix = "call " + std::to_string(thread) + ".";
            if (text.rfind(prefix, 0) == 0) {
                int index = std::stoi(text.substr(prefix.size()));
                EXPECT_GT(index, previous);
                previous = index;
            }
        }
    }
    EXPECT_EQ(log.personalNames().size(), static_cast<std::size_t>(threads));
}

} // namespace
} // namespace obrisk
