// Every input kept in tests/fuzz/regress/TARGET/ (the inputs the fuzz
// targets once stopped on) goes through the target's entry function
// again, each in a child process, so that a crash names its input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzentry.h"
#include "tests/support/testutil.h"

namespace {

struct Target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

std::vector<std::string> Inputs(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzRegressions, ReplayThroughTheEntryFunctions) {
    const Target targets[] = {
        {"fuzz_extract", FuzzExtract}, {"fuzz_header", FuzzHeader},     {"fuzz_infostream", FuzzInfoStream},
        {"fuzz_pmatch", FuzzPmatch},   {"fuzz_inetaddr", FuzzInetAddr}, {"fuzz_options", FuzzOptions},
    };
    for (const Target& target : targets) {
        const std::string dir = lxtest::SourceDir() + "/tests/fuzz/regress/" + target.name;
        const std::vector<std::string> inputs = Inputs(dir);
        EXPECT_FALSE(inputs.empty()) << "no regression inputs in " << dir;
        for (const std::string& name : inputs) {
            const std::string bytes = lxtest::ReadFile(dir + "/" + name);
            const int result = lxtest::InChild(
                [&] { return target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
            EXPECT_EQ(result, 0) << target.name << "/" << name;
        }
    }
}

}  // namespace
