// Installers made by qzt pack with the reference engine, run as
// subprocesses (through the emulator where needed): what they install,
// where, what they refuse, what a failure or an interruption leaves, and
// what the uninstall script removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/shell/packfixture.h"
#include "tests/support/testutil.h"

using lxtest::RunResult;

namespace {

const std::string kOdd = "it's \"odd\" (name)";

// A product with telling modes, an empty directory, awkward names.
void WriteProduct(const std::string& dir) {
    lxtest::WriteFile(dir + "/bin/hello", "#!/bin/sh\necho \"hello from $0\"\n", 0755);
    lxtest::WriteFile(dir + "/etc/secret.conf", "password=swordfish\n", 0600);
    lxtest::WriteFile(dir + "/share/doc/read me.txt", std::string(5000, 'r'), 0444);
    lxtest::WriteFile(dir + "/lib/core.so", std::string("\x7f" "ELF\0\1\2", 7), 0755);
    lxtest::WriteFile(dir + "/" + kOdd, "odd\n", 0640);
    lxtest::MakeDirs(dir + "/var/empty");
    for (const char* sub : {"/bin", "/etc", "/share", "/share/doc", "/var"}) chmod((dir + sub).c_str(), 0755);
    chmod((dir + "/lib").c_str(), 0750);
    chmod((dir + "/var/empty").c_str(), 0700);
}

// Every entry below root with its mode and contents (links by target),
// sorted; the installation's own files are left out on request.
std::vector<std::string> Snapshot(const std::string& root, bool withUninstallFiles = true) {
    std::vector<std::string> entries;
    for (const std::string& rel : lxtest::ListTree(root)) {
        if (!withUninstallFiles && (rel == ".install-manifest" || rel == "uninstall.sh")) continue;
        const std::string path = root + "/" + rel;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        char mode[16];
        snprintf(mode, sizeof mode, " %04o", unsigned(st.st_mode & 07777));
        std::string line = rel + mode;
        if (S_ISREG(st.st_mode)) {
            // Small files by contents, the others by size and CRC-32, so
            // that a difference stays readable.
            const std::string data = lxtest::ReadFile(path);
            char sum[32];
            snprintf(sum, sizeof sum, "%zu bytes, crc %08x", data.size(), unsigned(packtest::Crc32(data)));
            line += " " + (data.size() <= 64 ? data : std::string(sum));
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            line += " -> " + std::string(target, n > 0 ? size_t(n) : 0);
        }
        entries.push_back(line);
    }
    return entries;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteProduct(product);
        lxtest::MakeDirs(run);
        ASSERT_NO_FATAL_FAILURE(Pack(product, installer));
    }

    static void Pack(const std::string& dir, const std::string& out) {
        RunResult packed = packtest::Qzt({"pack", "--product", "Hello|1.0", "-o", out, dir});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    RunResult Install(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::string& program = "") const {
        std::vector<std::string> argv = {program.empty() ? installer : program};
        argv.insert(argv.end(), args.begin(), args.end());
        lxtest::RunOptions options;
        options.cwd = run;
        options.env = env;
        options.emulated = true;
        RunResult result = lxtest::RunProgram(argv, options);
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_TRUE(lxtest::ListTree(run).empty()) << "the workspace was left behind";
        return result;
    }

    // A payload from the tree at dir (which needs its own manifest and
    // engine), put behind the stub of the installer packed in SetUp.
    std::string Assemble(const std::string& dir, const std::string& name) const {
        const std::string archive = tmp / (name + ".qzt");
        RunResult created = packtest::Qzt({"create", "--opaque-text", "PRODUCT Hello|1.0", archive, "*"}, dir);
        EXPECT_EQ(created.exitCode, 0) << created.err;
        const packtest::Installer parts = packtest::Split(lxtest::ReadFile(installer));
        const std::string path = tmp / name;
        lxtest::WriteFile(path, packtest::Rebuild(parts, lxtest::ReadFile(archive)), 0755);
        return path;
    }

    lxtest::TempDir tmp;
    const std::string product = tmp / "product";
    const std::string installer = tmp / "hello-setup";
    const std::string run = tmp / "run";
};

TEST_F(InstallTest, InstalledTreeEqualsTheProductInEveryMode) {
    // Spaces and quotes in the destination reach the engine unchanged.
    const std::string dest = tmp / "my \"dest\" it's";
    struct Case {
        std::vector<std::string> mode;
        std::string outEnd;  // how standard output ends
    };
    const Case cases[] = {
        {{"-s"}, ""},
        {{}, "\nInstalled Hello 1.0 into " + dest + " (5 files)\n"},
        {{"-p"}, "\nInstalling Hello 1.0 into " + dest + " .......... done\n"},
    };
    for (const Case& c : cases) {
        lxtest::RemoveTree(dest);
        std::vector<std::string> args = c.mode;
        args.insert(args.end(), {"-dest", dest});
        RunResult result = Install(args);
        const std::string shown = c.mode.empty() ? "no mode" : c.mode[0];
        EXPECT_EQ(result.exitCode, 0) << shown << ": " << result.err;
        EXPECT_EQ(result.err, "") << shown;
        if (c.outEnd.empty()) {
            EXPECT_EQ(result.out, "") << shown;
        } else {
            ASSERT_GE(result.out.size(), c.outEnd.size()) << shown;
            EXPECT_EQ(result.out.substr(result.out.size() - c.outEnd.size()), c.outEnd) << shown;
        }
        EXPECT_EQ(Snapshot(dest, false), Snapshot(product)) << shown;
        EXPECT_EQ(lxtest::ModeOf(dest), 0755u);
        EXPECT_EQ(lxtest::ModeOf(dest + "/uninstall.sh"), 0755u);
    }
    RunResult ran = lxtest::RunProgram({dest + "/bin/hello"});
    EXPECT_EQ(ran.out, "hello from " + dest + "/bin/hello\n");
    std::vector<std::string> beside = lxtest::ListTree(tmp.path());
    EXPECT_EQ(std::count_if(beside.begin(), beside.end(), [](const std::string& p) { return p[0] == '.'; }), 0)
        << "no staging directory is left beside the destination";
}

TEST_F(InstallTest, DestFlagThenConfigurationThenDefault) {
    const std::string cfgDest = tmp / "from cfg";
    const std::string given = tmp / "given";
    lxtest::WriteFile(tmp / "setup.cfg", "# where to\ndestination = " + cfgDest + "\n");
    struct Case {
        std::vector<std::string> args;
        std::string installedAt;
    };
    const Case cases[] = {
        {{"-s", "-cfg", tmp / "setup.cfg", "-dest", given}, given},
        {{"-s", "-cfg", tmp / "setup.cfg"}, cfgDest},
        {{"-s", "-cfg", "../setup.cfg"}, cfgDest},  // relative to where the installer started
    };
    for (const Case& c : cases) {
        RunResult result = Install(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.installedAt << ": " << result.err;
        EXPECT_EQ(Snapshot(c.installedAt, false), Snapshot(product)) << c.installedAt;
        EXPECT_EQ(lxtest::Exists(given), c.installedAt == given);
        lxtest::RemoveTree(c.installedAt);
        EXPECT_FALSE(lxtest::Exists(cfgDest));
    }

    // Without either, an ordinary user gets ~/.local/opt/<product>; the
    // configuration may rename the product.
    const std::string home = tmp / "home";
    lxtest::MakeDirs(home);
    lxtest::WriteFile(tmp / "rename.cfg", "product = Other Name\n");
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    const uid_t uid = lxtest::UnprivilegedUid();
    const gid_t gid = lxtest::UnprivilegedGid();
    ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
    ASSERT_EQ(chown(run.c_str(), uid, gid), 0);
    for (const std::string cfg : {"", "rename.cfg"}) {
        int status = lxtest::RunAsUser(uid, gid, [&] {
            std::vector<std::string> args = {"-s"};
            if (!cfg.empty()) args.insert(args.end(), {"-cfg", tmp / cfg});
            RunResult result = Install(args, {"HOME=" + home});
            return result.exitCode;
        });
        EXPECT_EQ(status, 0) << cfg;
    }
    EXPECT_EQ(Snapshot(home + "/.local/opt/Hello", false), Snapshot(product));
    EXPECT_EQ(Snapshot(home + "/.local/opt/Other Name", false), Snapshot(product));
}

TEST_F(InstallTest, ConfigurationErrorsFailBeforeAnythingIsWritten) {
    const std::string dest = tmp / "dest";
    struct Case {
        std::string config;  // empty: no file
        std::string err;
    };
    const Case cases[] = {
        {"destination = " + dest + "\ncolour = blue\n", tmp / "setup.cfg:2: unknown key \"colour\""},
        {"reboot = sometimes\n", tmp / "setup.cfg:1: reboot must be yes or no"},
        {"", tmp / "setup.cfg: No such file or directory"},
    };
    for (const Case& c : cases) {
        unlink((tmp / "setup.cfg").c_str());
        if (!c.config.empty()) lxtest::WriteFile(tmp / "setup.cfg", c.config);
        RunResult result = Install({"-s", "-cfg", tmp / "setup.cfg", "-dest", dest});
        EXPECT_EQ(result.exitCode, 2) << c.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Setup Error: " + c.err + "\n");
        EXPECT_FALSE(lxtest::Exists(dest));
    }
    // reboot = yes: installed, and the installer says a reboot is needed.
    lxtest::WriteFile(tmp / "setup.cfg", "reboot = yes\n");
    RunResult result = Install({"-s", "-cfg", tmp / "setup.cfg", "-dest", dest});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_TRUE(lxtest::Exists(dest + "/bin/hello"));
}

TEST_F(InstallTest, DamagedPayloadFailsAndLeavesTheDestinationAsItWas) {
    const std::string unpacked = tmp / "unpacked";
    RunResult extracted = packtest::Qzt({"extract", installer, unpacked});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    const std::string manifest = lxtest::ReadFile(unpacked + "/setup.manifest");
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = manifest;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string manifest;        // empty: none
        std::string secret;          // contents of etc/secret.conf
        std::string err;
    };
    const std::string secret = "password=swordfish\n";
    const Case cases[] = {
        {"a file fails its CRC-32", manifest, "password=swordfisH\n",
         "\"etc/secret.conf\" in the payload is damaged: its CRC-32 does not match the manifest"},
        {"a size differs", replaced(" 19 ", " 20 "), secret,
         "\"etc/secret.conf\" is damaged: 19 bytes, its manifest says 20"},
        {"a damaged entry", replaced("F 0600", "F 0900"), secret,
         "setup.manifest: line 5: expected \"F <mode> <size> <crc> <path>\""},
        {"a file the manifest does not list", replaced("etc/secret.conf\n", "etc/secret.conf2\n"), secret,
         "\"etc/secret.conf\" is in the payload but not in its manifest"},
        {"a listed file missing", manifest + "F 0644 1 00000000 var/ghost\n", secret,
         "\"var/ghost\" is listed in the manifest but missing from the payload"},
        {"no manifest", "", secret,
         "the installer carries no setup.manifest (it was not made by qzt pack); nothing was installed"},
    };
    const std::string earlier = tmp / "earlier";
    ASSERT_EQ(Install({"-s", "-dest", earlier}).exitCode, 0);
    lxtest::WriteFile(earlier + "/local.txt", "added after installing");
    const std::vector<std::string> earlierTree = Snapshot(earlier);
    for (const Case& c : cases) {
        if (c.manifest.empty())
            unlink((unpacked + "/setup.manifest").c_str());
        else
            lxtest::WriteFile(unpacked + "/setup.manifest", c.manifest);
        lxtest::WriteFile(unpacked + "/etc/secret.conf", c.secret);
        const std::vector<std::string> around = lxtest::ListTree(tmp.path());
        const std::string damaged = Assemble(unpacked, "damaged");
        for (const std::string& dest : {tmp / "new/parents/dest", earlier}) {
            RunResult result = Install({"-s", "-dest", dest}, {}, damaged);
            EXPECT_EQ(result.exitCode, 2) << c.what;
            EXPECT_EQ(result.out, "") << c.what;
            EXPECT_EQ(result.err, "Setup Error: " + c.err + "\n") << c.what;
            EXPECT_FALSE(lxtest::Exists(tmp / "new")) << c.what << ": created parents are removed again";
            EXPECT_EQ(Snapshot(earlier), earlierTree) << c.what;
        }
        unlink(damaged.c_str());
        unlink((tmp / "damaged.qzt").c_str());
        EXPECT_EQ(lxtest::ListTree(tmp.path()), around) << c.what;
    }
}

TEST_F(InstallTest, ReplacesAnEarlierInstallation) {
    const std::string dest = tmp / "dest";
    ASSERT_EQ(Install({"-s", "-dest", dest}).exitCode, 0);
    const std::string v2 = tmp / "v2";
    WriteProduct(v2);
    unlink((v2 + "/" + kOdd).c_str());
    lxtest::WriteFile(v2 + "/etc/secret.conf", "password=hunter2\n", 0600);
    lxtest::WriteFile(v2 + "/bin/new tool", "#!/bin/sh\n", 0700);
    const std::string setup2 = tmp / "hello-setup-2";
    ASSERT_NO_FATAL_FAILURE(Pack(v2, setup2));

    RunResult result = Install({"-s", "-dest", dest}, {}, setup2);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Snapshot(dest, false), Snapshot(v2));
    EXPECT_NE(lxtest::ReadFile(dest + "/.install-manifest").find("\nF bin/new tool\n"), std::string::npos);
    EXPECT_EQ(lxtest::ReadFile(dest + "/.install-manifest").find(kOdd), std::string::npos);
    for (const std::string& entry : lxtest::ListTree(tmp.path()))
        EXPECT_NE(entry[0], '.') << entry << ": nothing of the old tree or the stage is left";
}

TEST_F(InstallTest, ForeignDestinationsAreRefused) {
    const std::string dest = tmp / "dest";
    struct Case {
        const char* what;
        void (*make)(const std::string& dest);
        std::string err;  // empty: installs
    };
    const Case cases[] = {
        {"a foreign directory", [](const std::string& d) { lxtest::WriteFile(d + "/theirs.txt", "keep"); },
         "exists, is not empty and is not an earlier installation; refusing to install there"},
        {"someone else's install list",
         [](const std::string& d) { lxtest::WriteFile(d + "/.install-manifest", "F etc/passwd\n"); },
         "exists, is not empty and is not an earlier installation; refusing to install there"},
        {"a file", [](const std::string& d) { lxtest::WriteFile(d, "a file"); }, "exists and is not a directory"},
        {"a link to an empty directory",
         [](const std::string& d) {
             lxtest::MakeDirs(d + ".real");
             symlink((d + ".real").c_str(), d.c_str());
         },
         "is a symbolic link; give the directory itself"},
        {"an empty directory", [](const std::string& d) { lxtest::MakeDirs(d); }, ""},
    };
    for (const Case& c : cases) {
        lxtest::RemoveTree(dest);
        lxtest::RemoveTree(dest + ".real");
        c.make(dest);
        const std::vector<std::string> before = Snapshot(tmp.path());
        RunResult result = Install({"-s", "-dest", dest});
        if (c.err.empty()) {
            EXPECT_EQ(result.exitCode, 0) << c.what << ": " << result.err;
            EXPECT_EQ(Snapshot(dest, false), Snapshot(product)) << c.what;
            continue;
        }
        EXPECT_EQ(result.exitCode, 2) << c.what;
        EXPECT_EQ(result.err, "Setup Error: the destination " + dest + " " + c.err + "\n") << c.what;
        EXPECT_EQ(Snapshot(tmp.path()), before) << c.what;
    }
}

TEST_F(InstallTest, InterruptedInstallLeavesNothing) {
    const std::string earlier = tmp / "earlier";
    ASSERT_EQ(Install({"-s", "-dest", earlier}).exitCode, 0);
    const std::vector<std::string> before = Snapshot(tmp.path());
    struct Case {
        int signal;
        std::string dest;
    };
    const Case cases[] = {
        {SIGINT, tmp / "new/dest"},
        {SIGTERM, earlier},
        {SIGINT, earlier},
    };
    for (const Case& c : cases) {
        const std::string parent = c.dest.substr(0, c.dest.rfind('/'));
        lxtest::RunOptions options;
        options.cwd = run;
        options.env = {"SETENG_TEST_PAUSE_MS=2000"};
        options.emulated = true;
        const pid_t pid = lxtest::StartProgram({installer, "-s", "-dest", c.dest}, options);
        // Interrupted once staging has begun.
        bool staging = false;
        for (int i = 0; i < 3000 && !staging; ++i) {
            for (const std::string& entry : lxtest::ListTree(parent))
                if (entry.rfind(".dest.stage-", 0) == 0 || entry.rfind(".earlier.stage-", 0) == 0) staging = true;
            struct timespec pause = {0, 20 * 1000 * 1000};
            if (!staging) nanosleep(&pause, nullptr);
        }
        EXPECT_TRUE(staging) << "staging never began";
        kill(pid, c.signal);
        EXPECT_EQ(lxtest::WaitProgram(pid), 1) << c.dest << ": cancelled";
        EXPECT_EQ(Snapshot(tmp.path()), before) << c.dest;
        EXPECT_TRUE(lxtest::ListTree(run).empty());
    }
}

TEST_F(InstallTest, UninstallRemovesExactlyWhatWasInstalled) {
    const std::string dest = tmp / "dest";
    const std::vector<std::string> empty = lxtest::ListTree(tmp.path());
    ASSERT_EQ(Install({"-s", "-dest", dest}).exitCode, 0);
    RunResult removed = lxtest::RunProgram({dest + "/uninstall.sh"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(lxtest::ListTree(tmp.path()), empty) << "the destination itself is gone";

    // What the user added stays, and so does anything behind a directory
    // that was replaced by a link.
    ASSERT_EQ(Install({"-s", "-dest", dest}).exitCode, 0);
    lxtest::WriteFile(dest + "/notes.txt", "mine");
    lxtest::WriteFile(dest + "/bin/local tool", "mine");
    lxtest::WriteFile(tmp / "elsewhere/doc/read me.txt", "not theirs");
    lxtest::RemoveTree(dest + "/share");
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (dest + "/share").c_str()), 0);
    removed = lxtest::RunProgram({"sh", dest + "/uninstall.sh"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(Snapshot(dest), (std::vector<std::string>{"bin/ 0755", "bin/local tool 0644 mine", "notes.txt 0644 mine",
                                                        "share 0777 -> " + tmp / "elsewhere"}));
    EXPECT_EQ(lxtest::ReadFile(tmp / "elsewhere/doc/read me.txt"), "not theirs");

    // Without its list the script removes nothing.
    removed = lxtest::RunProgram({"sh", tmp / "missing/uninstall.sh"});
    EXPECT_NE(removed.exitCode, 0);
}

TEST_F(InstallTest, PackRefusesTreesItCannotDescribe) {
    struct Case {
        const char* what;
        std::string file;  // below the product
        std::string err;   // part of the message
    };
    const Case cases[] = {
        {"its own manifest", "setup.manifest", "setup.manifest: the name setup.manifest is reserved"},
        {"an uninstall script at the top", "uninstall.sh", "uninstall.sh: the name uninstall.sh is reserved"},
        {"a line feed in a name", "doc/two\nlines", "\"doc/two?lines\" cannot be listed in the manifest: a name with a line feed"},
        {"a name too long for a member", "doc/" + std::string(100, 'n'), "a payload holds file names of at most 99 bytes"},
    };
    for (const Case& c : cases) {
        const std::string dir = tmp / "odd";
        lxtest::RemoveTree(dir);
        lxtest::WriteFile(dir + "/bin/ok", "fine");
        lxtest::WriteFile(dir + "/" + c.file, "x");
        RunResult packed = packtest::Qzt({"pack", "--product", "Odd|1", "-o", tmp / "odd-setup", dir});
        EXPECT_EQ(packed.exitCode, 1) << c.what;
        EXPECT_NE(packed.err.find(c.err), std::string::npos) << c.what << ": " << packed.err;
        EXPECT_EQ(std::count(packed.err.begin(), packed.err.end(), '\n'), 1) << c.what << ": " << packed.err;
        EXPECT_FALSE(lxtest::Exists(tmp / "odd-setup")) << c.what;
    }
}

}  // namespace
