// The qzt command, run as a subprocess.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/archive/ztarfixture.h"
#include "tests/support/testutil.h"

using namespace ztartest;
using lxtest::TempDir;

namespace {

// Runs the built qzt through RunBuilt, in cwd when one is given. A signal end is recorded as a
// failure, but the result is still returned so callers can check more.
lxtest::RunResult Qzt(const std::vector<std::string>& args, const std::string& cwd = "") {
    lxtest::RunOptions options;
    options.cwd = cwd;
    lxtest::RunResult result = lxtest::RunBuilt("qzt", args, options);
    EXPECT_TRUE(result.exited) << "qzt ended by signal " << result.signal;
    return result;
}

// Splits on '\n' without giving an empty last line for a trailing newline. "a\nb\n" gives
// {"a","b"}, "a\n\nb" gives {"a","","b"}, and "" gives {}. The tests use this to require
// single-line error messages.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Qzt, HelpVersionAndUsageErrors) {
    lxtest::RunResult help = Qzt({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("qzt create [--opaque FILE | --opaque-text TEXT] ARCHIVE SOURCE..."), std::string::npos);
    lxtest::RunResult version = Qzt({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.compare(0, 4, "qzt "), 0) << version.out;

    // Each argument list is a usage error: a missing or extra operand, an unknown command or
    // option, or both opaque options given together.
    std::vector<std::vector<std::string>> usage = {
        {},
        {"bogus"},
        {"list"},
        {"list", "a.qzt", "b.qzt"},
        {"verify"},
        {"extract"},
        {"extract", "a.qzt", "d", "e"},
        {"create", "a.qzt"},
        {"create", "--opaque"},
        {"create", "--bogus", "a.qzt", "src"},
        {"create", "--opaque", "f", "--opaque-text", "t", "a.qzt", "src"},
    };
    for (const auto& args : usage) {
        lxtest::RunResult r = Qzt(args);
        // Labels a failure with at most the first two arguments.
        std::string shown = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(Lines(r.err).size(), 1u) << shown << ": " << r.err;
    }
}

TEST(Qzt, CreateListVerifyExtract) {
    TempDir top;
    lxtest::WriteFile(top / "src/a.txt", "alpha\n");
    lxtest::WriteFile(top / "src/sub/b.bin", std::string(3000, '\x01'));
    lxtest::WriteFile(top / "src/empty", "");
    // The opaque file holds 19 bytes, the length checked in the archive below.
    lxtest::WriteFile(top / "opaque.bin", "PRODUCT From File|2");
    lxtest::RunResult create = Qzt({"create", "--opaque", "opaque.bin", "out.qzt", "src/"}, top.path());
    ASSERT_EQ(create.exitCode, 0) << create.err;

    std::string archive = lxtest::ReadFile(top / "out.qzt");
    // h is the stream offset less 12 less the text's length, and the 23 bytes at 8 + h must be
    // BE32(19) followed by the opaque text.
    size_t h = StreamOffset(archive) - 12 - 19;
    EXPECT_EQ(archive.substr(8 + h, 4 + 19), BE32(19) + "PRODUCT From File|2");

    lxtest::RunResult list = Qzt({"list", "out.qzt"}, top.path());
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> lines = Lines(list.out);
    ASSERT_EQ(lines.size(), 4u) << list.out;
    EXPECT_EQ(lines[0], "# files    : 3");
    // Only the member lines are sorted; the "# files" header must stay first.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "           : a.txt(6 bytes)");
    EXPECT_EQ(lines[2], "           : b.bin(3000 bytes)");
    EXPECT_EQ(lines[3], "           : empty(0 bytes)");

    lxtest::RunResult verify = Qzt({"verify", "out.qzt"}, top.path());
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(verify.out, "out.qzt: valid\n");
    EXPECT_EQ(verify.err, "");

    lxtest::RunResult extract = Qzt({"extract", "out.qzt", "dest"}, top.path());
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    // The source "src/" keeps "src" in member paths, so extraction rebuilds dest/src with its
    // subdirectory and empty file.
    EXPECT_EQ(lxtest::ListTree(top / "dest"),
              (std::vector<std::string>{"src/", "src/a.txt", "src/empty", "src/sub/", "src/sub/b.bin"}));
    EXPECT_EQ(lxtest::ReadFile(top / "dest/src/sub/b.bin"), std::string(3000, '\x01'));

    // Members never overwrite: a second extraction fails on the first one.
    lxtest::RunResult again = Qzt({"extract", "../out.qzt"}, top / "dest");
    EXPECT_EQ(again.exitCode, 1);
    ASSERT_EQ(Lines(again.err).size(), 1u) << again.err;
    EXPECT_NE(again.err.find("qzt: ../out.qzt: member src/"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(": already exists"), std::string::npos) << again.err;
}

// "." and "DIR/." name a directory's contents, as "*" and "DIR" do.
TEST(Qzt, CreateFromDotSources) {
    TempDir top;
    TempDir out;
    lxtest::WriteFile(top / "tree/a.txt", "a");
    lxtest::WriteFile(top / "tree/sub/b.txt", "b");
    struct Case {
        std::string cwd;
        std::string source;
        std::vector<std::string> tree;  // extracted
    } cases[] = {
        {top / "tree", ".", {"a.txt", "sub/", "sub/b.txt"}},
        {top / "tree", "./", {"a.txt", "sub/", "sub/b.txt"}},
        {top / "tree", "./.", {"a.txt", "sub/", "sub/b.txt"}},
        {top.path(), "tree/.", {"tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt"}},
        {top.path(), "tree/./", {"tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt"}},
        {top.path(), "tree/sub/.", {"tree/", "tree/sub/", "tree/sub/b.txt"}},
        {top / "tree", "sub/", {"sub/", "sub/b.txt"}},
    };
    // Every case reuses the same archive and dest paths, and dest is removed at the end so the
    // next extraction starts empty.
    for (const Case& c : cases) {
        const std::string archive = out / "a.qzt";
        const std::string dest = out / "dest";
        lxtest::RunResult create = Qzt({"create", archive, c.source}, c.cwd);
        ASSERT_EQ(create.exitCode, 0) << c.source << ": " << create.err;
        // No cwd is given; archive and dest are absolute, so the test process's own directory does
        // not matter.
        lxtest::RunResult extract = Qzt({"extract", archive, dest});
        ASSERT_EQ(extract.exitCode, 0) << c.source << ": " << extract.err;
        EXPECT_EQ(lxtest::ListTree(dest), c.tree) << c.source;
        lxtest::RemoveTree(dest);
    }
    // A dot source below a regular file, or below a missing path, must fail before any archive is
    // written.
    for (const char* source : {"tree/a.txt/.", "missing/."}) {
        lxtest::RunResult r = Qzt({"create", out / "b.qzt", source}, top.path());
        EXPECT_EQ(r.exitCode, 1) << source;
        // 5 is the length of "qzt: ", so the error must begin with "qzt: " followed by the source.
        EXPECT_EQ(r.err.compare(0, 5 + strlen(source), "qzt: " + std::string(source)), 0) << r.err;
        EXPECT_FALSE(lxtest::Exists(out / "b.qzt")) << source;
    }
}

TEST(Qzt, VerifyAndExtractRejectTheSameArchives) {
    // cut pairs Record("", "f", 3000) with only 1024 bytes of data; the "cut short" case below
    // expects this to be rejected.
    std::string cut = Record("", "f", 3000) + std::string(1024, 'c');
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: the archive is good
    } cases[] = {
        {"good", MakeArchive({{"a", "f", "1"}, {"a/b", "g", "2"}}), ""},
        {"traversal", MakeArchive({{"..", "x", "evil"}}), "member ../x: path leaves the destination"},
        {"duplicate", MakeArchive({{"a", "f", "1"}, {"a", "f", "2"}}), "member a/f: already exists"},
        {"prefix through a file", MakeArchive({{"", "a", "1"}, {"a/b", "f", "2"}}), "member a/b/f: a is not a directory"},
        {"cut short", ArchiveBytes(TableBody({{"f", 3000}}), "", Deflate(cut)), "member f: data cut short"},
        {"truncated", MakeArchive({{"", "f", std::string(5000, 'x')}}).substr(0, 60), "the archive ends before its member stream"},
        {"not an archive", "just some text, long enough", "not an archive (bad signature)"},
        {"empty file", "", "too short"},
    };
    // Each case gets a fresh directory, so entries left by one case cannot affect the next.
    for (const Case& c : cases) {
        TempDir top;
        lxtest::WriteFile(top / "a.qzt", c.bytes);
        lxtest::MakeDirs(top / "dest");
        lxtest::RunResult verify = Qzt({"verify", "a.qzt"}, top.path());
        lxtest::RunResult extract = Qzt({"extract", "a.qzt", "dest"}, top.path());
        if (c.message.empty()) {
            EXPECT_EQ(verify.exitCode, 0) << c.what << ": " << verify.err;
            EXPECT_EQ(extract.exitCode, 0) << c.what << ": " << extract.err;
            continue;
        }
        EXPECT_EQ(verify.exitCode, 1) << c.what;
        EXPECT_EQ(extract.exitCode, 1) << c.what;
        EXPECT_EQ(verify.out, "") << c.what;
        EXPECT_EQ(Lines(verify.err).size(), 1u) << c.what << ": " << verify.err;
        EXPECT_NE(verify.err.find("qzt: a.qzt: " + c.message), std::string::npos) << c.what << ": " << verify.err;
        // Verify and extract must fail with identical text, so both take the same checks.
        EXPECT_EQ(extract.err, verify.err) << c.what;
        // The listing is sorted, so "a.qzt" must still come first; an entry sorting before it
        // would have to have been created in top.
        EXPECT_EQ(lxtest::ListTree(top.path()).front(), "a.qzt") << c.what << ": nothing beside the destination";
    }
    lxtest::RunResult missing = Qzt({"verify", "/nonexistent/a.qzt"});
    EXPECT_EQ(missing.exitCode, 1);
    // A missing archive reports the system error text after the path.
    EXPECT_EQ(missing.err, "qzt: /nonexistent/a.qzt: No such file or directory\n");
}

TEST(Qzt, CreateFailuresLeaveNoArchive) {
    TempDir top;
    lxtest::WriteFile(top / "src/f", "f");
    // 16385 bytes is one over the 16384-byte limit named in the expected message; the
    // --opaque-text case below uses the same length.
    lxtest::WriteFile(top / "big.bin", std::string(16385, 'o'));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"create", "out.qzt", "src", "missing"}, "qzt: missing: No such file or directory"},
        {{"create", "--opaque", "big.bin", "out.qzt", "src"}, "at most 16384 bytes"},
        {{"create", "--opaque-text", std::string(16385, 't'), "out.qzt", "src"}, "at most 16384 bytes"},
        {{"create", "nodir/out.qzt", "src"}, "qzt: nodir/out.qzt: cannot write the archive"},
    };
    for (const Case& c : cases) {
        lxtest::RunResult r = Qzt(c.args, top.path());
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Every failure must leave top exactly as set up, with no out.qzt and no partial file.
        EXPECT_EQ(lxtest::ListTree(top.path()), (std::vector<std::string>{"big.bin", "src/", "src/f"})) << c.message;
    }
}

}  // namespace
