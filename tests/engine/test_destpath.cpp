// Choosing the destination: "-dest", then the configuration, then the
// default for root or for another user.
#include "engine/destpath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Cases run through ChooseDestination in order: a non-empty -dest, else a non-empty configured
// path, else /opt/<product> for root or <home>/.local/opt/<product> for another user; repeated
// slashes collapse and a trailing one is dropped.
TEST(Destination, GivenThenConfiguredThenDefault) {
    struct Case {
        const char* what;
        DestinationChoice choice;
        std::string expected;  // or the error
        bool ok;
    };
    // Null and empty strings both count as not given, as the fall-through cases show.
    auto choice = [](const char* given, const char* configured, const char* product, bool root, const char* home) {
        DestinationChoice c;
        c.given = given;
        c.configured = configured;
        c.product = product;
        c.root = root;
        c.home = home;
        return c;
    };
    const Case cases[] = {
        {"-dest wins", choice("/srv/a", "/srv/b", "Hello", true, nullptr), "/srv/a", true},
        {"empty -dest falls through", choice("", "/srv/b", "Hello", true, nullptr), "/srv/b", true},
        {"configured", choice(nullptr, "/srv/b", "Hello", false, "/home/u"), "/srv/b", true},
        {"root default", choice(nullptr, nullptr, "Hello", true, "/root"), "/opt/Hello", true},
        {"user default", choice(nullptr, "", "My App", false, "/home/u/"), "/home/u/.local/opt/My App", true},
        {"normalized", choice("//srv//my dir///", nullptr, nullptr, false, nullptr), "/srv/my dir", true},
        {"relative -dest", choice("srv/a", nullptr, "Hello", true, nullptr),
         "the destination \"srv/a\" is not an absolute path", false},
        {"dot-dot", choice("/srv/../etc", nullptr, "Hello", true, nullptr),
         "the destination \"/srv/../etc\" has a \".\" or \"..\" component", false},
        {"root directory", choice("///", nullptr, nullptr, true, nullptr),
         "the destination cannot be the root directory", false},
        {"no product", choice(nullptr, nullptr, "", true, nullptr),
         "no destination given and no product name to choose one; use -dest DIR", false},
        {"unsafe product", choice(nullptr, nullptr, "../etc", true, nullptr),
         "the product name \"../etc\" cannot be a directory name; use -dest DIR", false},
        {"no home", choice(nullptr, nullptr, "Hello", false, nullptr),
         "no home directory to install into; use -dest DIR", false},
        {"relative home", choice(nullptr, nullptr, "Hello", false, "home"),
         "no home directory to install into; use -dest DIR", false},
    };
    // The failures cover relative paths, '.' or '..' components, the root directory, a missing or
    // unsafe product name and a missing or relative home.
    for (const Case& c : cases) {
        // destination starts as "stale"; when the call fails, only the message is compared.
        CLXString destination("stale");
        CLXString error;
        const bool ok = ChooseDestination(c.choice, &destination, &error);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(std::string(ok ? destination : error), c.expected) << c.what;
    }
}

// A name is rejected if it is empty, '.' or '..', contains '/' or a control byte such as tab,
// newline or DEL, or is longer than 255 bytes.
TEST(Destination, ProductNamesThatCanBeADirectory) {
    // Dots elsewhere in a name and non-ASCII bytes are accepted.
    for (const char* name : {"Hello", "My App 2.0", ".hidden", "x..y", "ünï"}) EXPECT_TRUE(IsSafeProductName(name)) << name;
    // 255 bytes is accepted and 256 rejected.
    const std::string longest(255, 'n');
    EXPECT_TRUE(IsSafeProductName(longest.c_str()));
    for (const char* name : {"", ".", "..", "a/b", "/", "tab\there", "line\nfeed", "del\x7f"})
        EXPECT_FALSE(IsSafeProductName(name)) << name;
    EXPECT_FALSE(IsSafeProductName((longest + "n").c_str()));
}

}  // namespace
