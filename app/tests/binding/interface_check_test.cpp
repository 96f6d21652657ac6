// The one-time interface check: a core from another build stops the app at its first call, before
// either callback table is registered. The stand-in core aborts with its own message if a table is
// registered while it reports a mismatch, so the expected message proves the order.

#include <gtest/gtest.h>

#include "binding_test_support.h"
#include "core_call.h"
#include "fake_core.h"
#include "kivo_core_proxy.h"

namespace kivo::app {
namespace {

using namespace kivo::app::testing;

const auto kAbort = ::testing::KilledBySignal(SIGABRT);

// Each death test runs in a fresh process (threadsafe style), so its first core call is the one
// that runs the check.
class InterfaceCheckDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterfaceCheckDeathTest, AnotherContractVersionStopsTheFirstCall) {
    EXPECT_EXIT(
        {
            fakecore::setMode(fakecore::Mode::wrongContractVersion);
            KivoCore core(unsafeFromHandle, fakecore::makeObject());
            core.hasAccount();
        },
        kAbort, "Fatal error: the core library's contract version is 32, this app was built for 33.*rebuild");
    EXPECT_EXIT(
        {
            fakecore::setMode(fakecore::Mode::wrongContractVersion);
            emergencyPolicyFor(Strictness::strict);
        },
        kAbort, "Fatal error: the core library's contract version is 32");
    EXPECT_EXIT(
        {
            fakecore::setMode(fakecore::Mode::wrongContractVersion);
            KivoCore core("/tmp/kivo", "Desk", Platform::linux, std::make_shared<MemorySecretStore>());
        },
        kAbort, "Fatal error: the core library's contract version is 32");
}

TEST_F(InterfaceCheckDeathTest, OneChangedChecksumStopsTheFirstCall) {
    for (const char* symbol : {"kivocore_new", "kivocore_desktop_block", "lansession_receive", "secretstore_save"}) {
        SCOPED_TRACE(symbol);
        EXPECT_EXIT(
            {
                fakecore::setMode(fakecore::Mode::changedChecksum, symbol);
                KivoCore core(unsafeFromHandle, fakecore::makeObject());
                core.desktopBlock();
            },
            kAbort, std::string("Fatal error: the core library's interface checksums do not match.*") + symbol);
    }
}

TEST_F(InterfaceCheckDeathTest, EvenReleasingAProxyRunsTheCheck) {
    EXPECT_EXIT(
        {
            fakecore::setMode(fakecore::Mode::changedChecksum, "kivocore_config");
            KivoCore core(unsafeFromHandle, fakecore::makeObject());
        },
        kAbort, "Fatal error: the core library's interface checksums do not match.*kivocore_config");
}

TEST(InterfaceCheck, AMatchingCoreGetsBothTablesObserverFirst) {
    detail::ensureInterface();
    EXPECT_EQ(fakecore::registrations(), (std::vector<std::string>{"observer", "secret_store"}));
    ASSERT_NE(fakecore::observerTable(), nullptr);
    ASSERT_NE(fakecore::secretStoreTable(), nullptr);
    detail::ensureInterface();
    EXPECT_EQ(fakecore::registrations().size(), 2u);
}

}  // namespace
}  // namespace kivo::app
