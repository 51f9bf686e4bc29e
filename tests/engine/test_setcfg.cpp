// The configuration file and the opaque block's product line.
#include "engine/setcfg.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace {

struct Settings {
    std::string destination, product, version;
    int reboot;
};

Settings Of(const CSetupConfig& config) {
    return {static_cast<const char*>(config.m_strDestination), static_cast<const char*>(config.m_strProduct),
            static_cast<const char*>(config.m_strVersion), config.m_bReboot};
}

bool operator==(const Settings& a, const Settings& b) {
    return a.destination == b.destination && a.product == b.product && a.version == b.version && a.reboot == b.reboot;
}

std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "{" << s.destination << "|" << s.product << "|" << s.version << "|" << s.reboot << "}";
}

TEST(SetupConfig, ReadsKeysAroundCommentsBlanksAndQuotes) {
    struct Case {
        std::string text;
        Settings expected;
    };
    const Case cases[] = {
        {"", {"", "", "", 0}},
        {"# only a comment\n\n   \n", {"", "", "", 0}},
        {"destination = /opt/my app\nproduct=Hello\nversion =  2.1  \nreboot = yes\n",
         {"/opt/my app", "Hello", "2.1", 1}},
        {"\t# indented comment\r\ndestination = \"/opt/quoted dir\"\r\nreboot=no", {"/opt/quoted dir", "", "", 0}},
        {"product = a=b # not a comment\n", {"", "a=b # not a comment", "", 0}},
        {"destination = /opt/it's \"here\"\n", {"/opt/it's \"here\"", "", "", 0}},
    };
    for (const Case& c : cases) {
        CSetupConfig config;
        CLXString error;
        EXPECT_TRUE(config.Parse("setup.cfg", c.text.data(), c.text.size(), &error)) << c.text << ": " << error;
        EXPECT_EQ(Of(config), c.expected) << c.text;
    }
}

TEST(SetupConfig, ErrorsNameTheFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"product = a\ncolour = blue\n", "setup.cfg:2: unknown key \"colour\""},
        {"# c\n\njust words\n", "setup.cfg:3: expected \"key = value\""},
        {"= value\n", "setup.cfg:1: expected \"key = value\""},
        {"product = a\nproduct = b\n", "setup.cfg:2: product is given twice"},
        {"reboot = maybe\n", "setup.cfg:1: reboot must be yes or no"},
        {"destination = opt/x\n", "setup.cfg:1: destination must be an absolute path"},
        {"version =\n", "setup.cfg:1: version needs a value"},
        {"product = a\n" + std::string("x\0y = 1\n", 8), "setup.cfg:2: a NUL byte"},
    };
    for (const Case& c : cases) {
        CSetupConfig config;
        CLXString error;
        EXPECT_FALSE(config.Parse("setup.cfg", c.text.data(), c.text.size(), &error)) << c.text;
        EXPECT_EQ(std::string(error), c.error);
        EXPECT_EQ(Of(config), (Settings{"", "", "", 0})) << "nothing is kept after a failure";
    }
}

TEST(SetupConfig, LoadsFilesAndNamesTheOnesItCannotRead) {
    lxtest::TempDir tmp;
    CSetupConfig config;
    CLXString error;
    lxtest::WriteFile(tmp / "good.cfg", "product = Hello\n");
    EXPECT_TRUE(config.Load((tmp / "good.cfg").c_str(), &error)) << error;
    EXPECT_EQ(std::string(config.m_strProduct), "Hello");

    lxtest::WriteFile(tmp / "bad.cfg", "\n\nsize = 3\n");
    EXPECT_FALSE(config.Load((tmp / "bad.cfg").c_str(), &error));
    EXPECT_EQ(std::string(error), tmp / "bad.cfg:3: unknown key \"size\"");

    EXPECT_FALSE(config.Load((tmp / "missing.cfg").c_str(), &error));
    EXPECT_EQ(std::string(error), tmp / "missing.cfg: No such file or directory");

    lxtest::WriteFile(tmp / "huge.cfg", std::string(CSetupConfig::MAX_FILE_BYTES + 1, '#'));
    EXPECT_FALSE(config.Load((tmp / "huge.cfg").c_str(), &error));
    EXPECT_EQ(std::string(error), tmp / "huge.cfg: too large for a configuration file");
}

TEST(ProductLine, TakesNameAndVersionFromTheFirstProductLine) {
    struct Case {
        std::string block;
        bool found;
        std::string name, version;
    };
    const Case cases[] = {
        {"PRODUCT Hello World|1.0|extra", true, "Hello World", "1.0"},
        {"PRODUCT  Hello \n", true, "Hello", ""},
        {"VENDOR x\nPRODUCT\tTool | 2 \nPRODUCT Other|9", true, "Tool", "2"},
        {std::string("PRODUCT A|1\0PRODUCT B", 21), true, "A", "1"},
        {std::string("X\0PRODUCT B|2", 13), false, "", ""},
        {"PRODUCTS x|1", false, "", ""},
        {"PRODUCT |1", false, "", "1"},
        {"no product here", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        CLXString name("stale");
        CLXString version("stale");
        const bool found = ParseProductLine(reinterpret_cast<const unsigned char*>(c.block.data()),
                                            uint32_t(c.block.size()), &name, &version);
        EXPECT_EQ(found, c.found) << c.block;
        EXPECT_EQ(std::string(name), c.name) << c.block;
        EXPECT_EQ(std::string(version), c.version) << c.block;
    }
}

}  // namespace
