/*
 * Runs external tools with shell scripts standing in for them, written into a temporary folder.
 * The scripts record what they were given in a file, which the test reads once the run has
 * returned. runTool is brought to a normal exit, to a program that is not there and to a timeout;
 * ToolCacheFlusher runs on the tool list made for the temporary folder, and its default list is
 * compared without being run.
 */
#include "cache_flush.h"

#include "test_support.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

namespace kivo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeScript;

TEST(RunTool, RunsTheProgramWithFixedArgumentsEnvironmentAndNullStreams) {
    TempDir dir;
    auto log = dir / "log";
    // $$ stays the script's own pid inside the command substitution, so the links shown are the
    // tool's streams and not the substitution's pipe. They are read before descriptor 3 is opened
    // for the log.
    writeScript(dir / "tool",
                "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                "exec 3> " +
                    log.string() +
                    "\nprintf '%s|' \"$@\" >&3; echo >&3\n"
                    "echo \"$streams\" >&3\n"
                    "echo \"marker=${KIVO_TEST_MARKER:-unset}\" >&3");
    ::setenv("KIVO_TEST_MARKER", "leaked", 1);
    EXPECT_EQ(runTool(dir / "tool", {"-i", "hosts", "two words"}, std::chrono::seconds(10)), ToolOutcome::exited);
    ::unsetenv("KIVO_TEST_MARKER");
    EXPECT_EQ(readFile(log), "-i|hosts|two words|\n/dev/null\n/dev/null\n/dev/null\nmarker=unset\n");
}

TEST(RunTool, MissingProgramIsNotStarted) {
    TempDir dir;
    EXPECT_EQ(runTool(dir / "missing", {}, std::chrono::seconds(1)), ToolOutcome::notStarted);
}

TEST(RunTool, KillsAHungToolAndEverythingItStarted) {
    TempDir dir;
    auto pidFile = dir / "sleeper";
    // The wait keeps the script alive past its 300 ms, with a child that the kill has to reach
    // too.
    writeScript(dir / "tool", "sleep 60 & echo $! > " + pidFile.string() + "\nwait");
    EXPECT_EQ(runTool(dir / "tool", {}, std::chrono::milliseconds(300)), ToolOutcome::killed);

    std::string pid = readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    // Drops the newline that echo wrote, since the pid becomes part of a path.
    pid.pop_back();
    // Gone, or a zombie waiting for a parent that does not reap (pid 1 of a container).
    bool gone = test::waitUntil([&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        return text.empty() || text.find(") Z ") != std::string::npos;
    });
    EXPECT_TRUE(gone) << "sleep " << pid << " survived";
}

TEST(ToolCacheFlusher, RunsTheToolsThatExistInOrder) {
    TempDir dir;
    auto log = dir / "log";
    auto record = [&](const char* name) {
        writeScript(dir / name, std::string("echo ") + name + " \"$@\" >> " + log.string());
    };

    record("resolvectl");
    ToolCacheFlusher(ToolCacheFlusher::systemTools(dir.path())).flush();
    EXPECT_EQ(readFile(log), "resolvectl flush-caches\n");

    record("nscd");
    ToolCacheFlusher(ToolCacheFlusher::systemTools(dir.path())).flush();
    // The log is appended to: one line from the first flush, two from the second.
    EXPECT_EQ(readFile(log), "resolvectl flush-caches\nresolvectl flush-caches\nnscd -i hosts\n");
}

TEST(ToolCacheFlusher, SystemToolsAreResolvectlAndNscd) {
    auto tools = ToolCacheFlusher::systemTools();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].program, "/usr/bin/resolvectl");
    EXPECT_EQ(tools[0].arguments, std::vector<std::string>{"flush-caches"});
    EXPECT_EQ(tools[1].program, "/usr/sbin/nscd");
    EXPECT_EQ(tools[1].arguments, (std::vector<std::string>{"-i", "hosts"}));
}

}  // namespace
}  // namespace kivo
