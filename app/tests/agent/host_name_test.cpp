// The device name: the pretty host name of machine-info, else the host name, else "Linux".

#include <gtest/gtest.h>

#include "platform/host_name.h"

namespace kivo::app {
namespace {

// Table-driven check of prettyHostName on text held in memory, so no row depends on the machine's
// own files.
TEST(HostName, PrettyNameFromMachineInfo) {
    struct Case {
        const char* name;
        std::string machineInfo;
        // Blank and empty values expect nullopt just like a missing key, so a caller needs only
        // one test before falling back.
        std::optional<std::string> pretty;
    };
    // In the single-quote row the parser sees 'Bob\'s': the backslash is literal, so the second
    // quote ends the quoted part, s follows bare, and the last quote adds nothing, giving Bob\s.
    const Case cases[] = {
        {"double quotes", "PRETTY_HOSTNAME=\"Annas Laptop\"\n", "Annas Laptop"},
        {"single quotes keep backslashes", "PRETTY_HOSTNAME='Bob\\'s'\n", "Bob\\s"},
        {"escaped quote inside double quotes", "PRETTY_HOSTNAME=\"Bob's \\\"Box\\\"\"", "Bob's \"Box\""},
        {"unquoted with an escaped blank", "PRETTY_HOSTNAME=Werk\\ Bank", "Werk Bank"},
        {"among other keys and comments", "# set by hostnamectl\nCHASSIS=laptop\n PRETTY_HOSTNAME=\"Küche\" \nDEPLOYMENT=x",
         "Küche"},
        {"the last assignment wins", "PRETTY_HOSTNAME=eins\nPRETTY_HOSTNAME=zwei\n", "zwei"},
        {"blank value", "PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"empty value", "PRETTY_HOSTNAME=\n", std::nullopt},
        {"a similar key", "PRETTY_HOSTNAME_OLD=x\nMY_PRETTY_HOSTNAME=y\n", std::nullopt},
        {"no file", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ carries on after a mismatch, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prettyHostName(c.machineInfo), c.pretty);
    }
}

TEST(HostName, FallsBackToTheHostNameThenLinux) {
    EXPECT_EQ(deviceNameFrom("PRETTY_HOSTNAME=\"Annas Laptop\"", "anna-tp"), "Annas Laptop");
    EXPECT_EQ(deviceNameFrom("CHASSIS=laptop", "anna-tp"), "anna-tp");
    // A host name of one blank counts as missing, the same as an empty one.
    EXPECT_EQ(deviceNameFrom("", " "), "Linux");
    EXPECT_EQ(deviceNameFrom("", ""), "Linux");
    // Takes its input from the running machine, so only non-emptiness can be asserted.
    EXPECT_FALSE(deviceName().empty());
}

}  // namespace
}  // namespace kivo::app
