// Ctrl-C and SIGTERM while an installer unpacks a payload of many files,
// at each tenth of the payload that the progress line marks with a dot,
// and while the engine runs: the run is cancelled (exit 1) and
// nothing is left behind. A second signal ends the run at once. And the
// same signals while qzt builds an archive or an installer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/hardening/hardening.h"

namespace {

const char kBanner[] = "Extracting files for Quorvane installation...";

class Signals : public ::testing::Test {
protected:
    // Enough small files that unpacking takes a while in every build.
    static void SetUpTestSuite() {
        s_pTmp = new lxtest::TempDir;
        for (int i = 0; i < 1500; ++i)
            lxtest::WriteFile(*s_pTmp / ("product/d" + std::to_string(i % 20) + "/f" + std::to_string(i)),
                              std::string(700 + i % 300, char('a' + i % 26)) + std::to_string(i));
        hardening::Pack(*s_pTmp / "product", *s_pTmp / "setup");
        s_Payload = packtest::Split(lxtest::ReadFile(*s_pTmp / "setup")).payload;
    }
    static void TearDownTestSuite() {
        delete s_pTmp;
        s_pTmp = nullptr;
    }

    void SetUp() override {
        lxtest::MakeDirs(run);
        m_TmpBefore = hardening::TmpWorkspaces();
    }
    void TearDown() override {
        EXPECT_EQ(hardening::LeftInTmp(m_TmpBefore), std::set<std::string>()) << "workspaces left in /tmp";
    }

    // The engine sleeps until a signal arrives, so no run can finish
    // before the signal does.
    hardening::Started Start() {
        unlink(log.c_str());
        return hardening::Start(hardening::Command({*s_pTmp / "setup"}), run,
                                {"TESTENG_LOG=" + log, "TESTENG_SLEEP=60"});
    }

    static lxtest::TempDir* s_pTmp;
    static std::string s_Payload;
    lxtest::TempDir tmp;
    const std::string run = tmp / "run";
    const std::string log = tmp / "engine.log";
    std::set<std::string> m_TmpBefore;
};

lxtest::TempDir* Signals::s_pTmp = nullptr;
std::string Signals::s_Payload;

TEST_F(Signals, DuringExtraction) {
    // A dot for each tenth reached exactly.
    const int points = int(packtest::ExpectedDots(s_Payload).size());
    int duringExtraction = 0;
    for (int dots = 0; dots < points; ++dots) {
        const int sig = dots % 2 ? SIGTERM : SIGINT;
        const std::string what = std::to_string(dots) + " dots, signal " + std::to_string(sig);
        hardening::Started started = Start();
        ASSERT_GT(started.pid, 0);
        std::string out;
        const bool reached = hardening::ReadUntil(started, kBanner, '.', dots, &out);
        kill(started.pid, sig);
        EXPECT_EQ(hardening::Finish(started), 1) << what;
        EXPECT_TRUE(reached) << what << ": " << out;
        EXPECT_TRUE(lxtest::ListTree(run).empty()) << what;
        const std::vector<std::string> calls = hardening::Lines(log);
        if (calls.empty()) {
            ++duringExtraction;
        } else {
            // Too late for the extraction: the engine was cancelled.
            EXPECT_EQ(calls.back(), "Release") << what;
        }
    }
    std::cout << "[ signals  ] " << duringExtraction << " of " << points << " signals stopped the extraction\n";
    EXPECT_GT(duringExtraction, 0) << "no signal arrived during the extraction";
}

// Both signals are pending when the stopped process goes on, so the
// second arrives before the first has let anything else happen.
TEST_F(Signals, SecondSignalEndsTheRunAtOnce) {
    struct Case {
        const char* when;
        bool inEngine;
    };
    const Case cases[] = {{"during the extraction", false}, {"during the engine run", true}};
    for (const Case& c : cases) {
        hardening::Started started = Start();
        ASSERT_GT(started.pid, 0);
        std::string out;
        const bool reached = c.inEngine ? lxtest::WaitForLine(log, "RunSetup")
                                        : hardening::ReadUntil(started, kBanner, '.', 3, &out);
        ASSERT_TRUE(reached) << c.when;
        kill(started.pid, SIGSTOP);
        kill(started.pid, SIGINT);
        kill(started.pid, SIGTERM);
        kill(started.pid, SIGCONT);
        EXPECT_EQ(hardening::Finish(started), 1) << c.when;
        EXPECT_TRUE(lxtest::ListTree(run).empty()) << c.when;
        const std::vector<std::string> calls = hardening::Lines(log);
        if (c.inEngine) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().compare(0, 8, "RunSetup"), 0) << c.when;
        }
    }
}

// Ctrl-C on "setup | tee log" ends tee as well: what the installer prints
// afterwards goes to a pipe without a reader.
TEST_F(Signals, OutputReaderGone) {
    hardening::Started started = Start();
    ASSERT_GT(started.pid, 0);
    std::string out;
    ASSERT_TRUE(hardening::ReadUntil(started, kBanner, '.', 2, &out));
    close(started.out);
    started.out = -1;
    kill(started.pid, SIGINT);
    EXPECT_EQ(hardening::Finish(started), 1);
    EXPECT_TRUE(lxtest::ListTree(run).empty());
}

// Ctrl-C, SIGTERM or SIGHUP while qzt create or qzt pack walks a tree:
// qzt removes its temporary files and scratch directory and exits with
// 128 plus the signal; a signal ignored when qzt started stays ignored.
// The builds print far more trace lines than the pipe holds and nothing
// reads them, so none can end before its signal arrives.
TEST(BuilderSignals, InterruptedBuildsLeaveNoTemporaryFiles) {
    lxtest::TempDir tmp;
    const std::string product = tmp / "product";
    const std::string out = tmp / "out";
    const std::string scratch = tmp / "tmpdir";  // TMPDIR
    const std::string longName(90, 'n');
    for (int i = 0; i < 2000; ++i)
        lxtest::WriteFile(product + "/d" + std::to_string(i % 10) + "/" + std::to_string(i) + longName, "x");
    lxtest::MakeDirs(out);
    lxtest::MakeDirs(scratch);
    const std::string qzt = lxtest::BinPath("qzt");
    const std::vector<std::string> create = hardening::Command({qzt, "create", out + "/a.qzt", "."});
    const std::vector<std::string> pack = hardening::Command({qzt, "pack", "--no-engine", "-o", out + "/setup", product});
    struct Case {
        const char* what;
        const std::vector<std::string>& command;
        int signal;
        bool ignored;  // by qzt from its start
    } const cases[] = {
        {"create, SIGINT", create, SIGINT, false},
        {"pack, SIGTERM", pack, SIGTERM, false},
        {"pack, SIGHUP", pack, SIGHUP, false},
        {"create, SIGHUP ignored", create, SIGHUP, true},
    };
    for (const Case& c : cases) {
        struct sigaction saved;
        sigaction(c.signal, nullptr, &saved);
        if (saved.sa_handler == SIG_IGN && !c.ignored) {
            std::cout << "[ skipped  ] " << c.what << ": the signal is ignored here\n";
            continue;
        }
        if (c.ignored) signal(c.signal, SIG_IGN);
        hardening::Started started = hardening::Start(c.command, product, {"TMPDIR=" + scratch});
        sigaction(c.signal, &saved, nullptr);
        ASSERT_GT(started.pid, 0) << c.what;
        ASSERT_GT(fcntl(started.out, F_GETPIPE_SZ), 0);
        EXPECT_LT(fcntl(started.out, F_GETPIPE_SZ), 2000 * 100) << "the pipe holds every trace line";
        char first = 0;
        const bool writing = read(started.out, &first, 1) == 1;
        std::vector<std::string> during = lxtest::ListTree(out);
        for (const std::string& entry : lxtest::ListTree(scratch)) during.push_back(entry);
        kill(started.pid, c.signal);
        if (c.ignored) {
            char rest[4096];
            while (read(started.out, rest, sizeof rest) > 0) {
            }
        }
        const int status = hardening::Finish(started);
        ASSERT_TRUE(writing) << c.what << ": qzt ended before its first trace line";
        const auto temporary = [](const std::string& entry) { return entry.find(".qzt-") != std::string::npos; };
        EXPECT_EQ(std::count_if(during.begin(), during.end(), temporary), 1) << c.what;
        EXPECT_TRUE(lxtest::ListTree(scratch).empty()) << c.what;
        if (c.ignored) {
            EXPECT_EQ(status, 0) << c.what;
            EXPECT_EQ(lxtest::ListTree(out), std::vector<std::string>{"a.qzt"}) << c.what;
            lxtest::RemoveTree(out + "/a.qzt");
        } else {
            EXPECT_EQ(status, 128 + c.signal) << c.what;
            EXPECT_TRUE(lxtest::ListTree(out).empty()) << c.what;
        }
    }
}

}  // namespace
