// The proxies over a scripted core: the bytes each operation sends, the references it takes and
// gives back, the buffers it frees, and what it makes of every call status.

#include <gtest/gtest.h>

#include <functional>

#include "binding_test_support.h"
#include "bridge_internal_error.h"
#include "core_adapter.h"
#include "core_call.h"
#include "core_error.h"
#include "fake_core.h"
#include "kivo_core_proxy.h"
#include "record_codec.h"

namespace kivo::app {
namespace {

using namespace kivo::app::testing;
using fakecore::Reply;

// Gives each test a fresh scripted core, one live object and a proxy over it, and checks in
// TearDown that references and buffers balance out. A test therefore has to leave core_ alive and
// must give back whatever it takes on the core's behalf.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakecore::reset();
        // The check runs here, ahead of the baseline, so a test's first operation is never the one
        // that triggers it.
        detail::ensureInterface();
        // TearDown compares with this count instead of zero, so buffers that were alive before the
        // test do not count against it.
        baseline_ = fakecore::liveBuffers();
        handle_ = fakecore::makeObject();
        // The proxy takes over the one reference that makeObject() returned and adds none: the
        // count is 1 while the proxy lives and 0 once it is gone.
        core_ = std::make_unique<KivoCore>(unsafeFromHandle, handle_);
    }

    void TearDown() override {
        // Every call took its own reference and the core consumed it: the proxy's one remains.
        EXPECT_EQ(fakecore::refCount(handle_), 1);
        // Destroying the proxy has to come before the two checks below, because that is what gives
        // back the last reference.
        core_.reset();
        EXPECT_EQ(fakecore::refCount(handle_), 0);
        // Every buffer the binding made or received went back to the core.
        EXPECT_EQ(fakecore::liveBuffers(), baseline_);
    }

    // Works on its own copy of the call list, so a result kept in a variable stays valid through
    // later calls. With nothing recorded it reports a failure and returns an empty Call, as back()
    // on an empty vector is undefined.
    fakecore::Call lastCall() {
        auto calls = fakecore::calls();
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? fakecore::Call{} : calls.back();
    }

    int64_t baseline_ = 0;
    uint64_t handle_ = 0;
    std::unique_ptr<KivoCore> core_;
};

// Runs one operation per row and compares what the scripted core recorded: function name, object
// handle, argument buffers and boolean flag.
TEST_F(ProxyTest, ArgumentsCrossInTheirForms) {
    const Profile profile{.id = "", .name = "Fokus", .strictness = Strictness::relaxed};
    struct Row {
        const char* what;
        std::function<void(KivoCore&)> call;
        std::string function;
        // One entry for each argument that crosses as a buffer, in call order. A boolean is not
        // among them: it crosses in flag, so setProfileActive("p", true) has the single buffer "p"
        // and flag 1.
        std::vector<Bytes> args;
        int8_t flag = 0;
    };
    // A text that is an argument of its own crosses as its plain bytes, while a text inside an
    // optional follows tag byte 1 in its text() form; an absent optional is the single byte 0. In
    // the invalid UTF-8 row, C3 opens a two-byte sequence that "(" cannot continue, so C3 alone
    // becomes EF BF BD and "(" stays.
    const std::vector<Row> rows = {
        {"empty text", [](KivoCore& c) { c.cancelEmergency(""); }, "kivocore_cancel_emergency", {{}}},
        {"two texts",
         [](KivoCore& c) { c.peerUnreachable("d1", "timeout"); },
         "kivocore_peer_unreachable",
         {raw("d1"), raw("timeout")}},
        {"invalid UTF-8 is replaced",
         [](KivoCore& c) { c.deleteProfile(std::string("a\xC3(")); },
         "kivocore_delete_profile",
         {raw("a\xEF\xBF\xBD(")}},
        {"absent optional", [](KivoCore& c) { c.reportBypass(std::nullopt); }, "kivocore_report_bypass", {{0}}},
        {"present optional",
         [](KivoCore& c) { c.reportBypass("p"); },
         "kivocore_report_bypass",
         {cat({{1}, text("p")})}},
        {"boolean true",
         [](KivoCore& c) { c.setProfileActive("p", true); },
         "kivocore_set_profile_active",
         {raw("p")},
         1},
        {"boolean false",
         [](KivoCore& c) { c.setProfileActive("p", false); },
         "kivocore_set_profile_active",
         {raw("p")},
         0},
        {"text then optional",
         [](KivoCore& c) { c.confirmVopWritten("v", "04A1"); },
         "kivocore_confirm_vop_written",
         {raw("v"), cat({{1}, text("04A1")})}},
        {"record", [&](KivoCore& c) { c.upsertProfile(profile); }, "kivocore_upsert_profile", {encode(profile)}},
        {"enumeration",
         [](KivoCore& c) { c.requestEmergency("p", EmergencyKind::end); },
         "kivocore_request_emergency",
         {raw("p"), be32(2)}},
        {"three arguments",
         [](KivoCore& c) { c.shareVop("kivo://v", "Tür", std::nullopt); },
         "kivocore_share_vop",
         {raw("kivo://v"), raw("Tür"), {0}}},
        {"vop record",
         [](KivoCore& c) { c.updateVop(Vop{.id = "v", .label = "l", .createdAt = 1}); },
         "kivocore_update_vop",
         {encode(Vop{.id = "v", .label = "l", .createdAt = 1})}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row recorded. The object behind handle_ has to survive this,
        // since all rows use the same proxy.
        fakecore::reset();
        // Answers that read as the operation's result type.
        if (row.function == "kivocore_upsert_profile") fakecore::script(Reply{.result = encode(profile)});
        if (row.function == "kivocore_request_emergency") fakecore::script(Reply{.result = encode(UnlockTicket{})});
        if (row.function == "kivocore_share_vop") fakecore::script(Reply{.result = encode(Vop{})});
        row.call(*core_);
        const auto call = lastCall();
        EXPECT_EQ(call.function, row.function);
        EXPECT_EQ(call.handle, handle_);
        EXPECT_EQ(call.args, row.args);
        EXPECT_EQ(call.flag, row.flag);
    }
}

// Covers calls outside the core object: a free function, which has no object and so records handle
// 0, and a session, which must send its own handle and not that of the core that created it.
TEST_F(ProxyTest, FreeFunctionAndSessionsCrossTheirArguments) {
    fakecore::script(Reply{.result = encode(EmergencyPolicy{.pauseDurationMin = 5})});
    EXPECT_EQ(emergencyPolicyFor(Strictness::strict).pauseDurationMin, 5u);
    EXPECT_EQ(lastCall().function, "emergency_policy_for");
    EXPECT_EQ(lastCall().handle, 0u);
    EXPECT_EQ(lastCall().args, std::vector<Bytes>{be32(3)});

    // Makes the core answer with a new object, whose single reference the returned session proxy
    // then owns.
    fakecore::script(Reply{.newObject = true});
    std::shared_ptr<LanSession> session = core_->lanAccept();
    const uint64_t sessionHandle = session->handle();
    EXPECT_EQ(fakecore::refCount(sessionHandle), 1);

    fakecore::script(Reply{.result = encode(LanStep{})});
    session->receive({});
    EXPECT_EQ(lastCall().function, "lansession_receive");
    EXPECT_EQ(lastCall().handle, sessionHandle);
    // A byte sequence carries its length in front even as an argument of its own, unlike a text,
    // so an empty one is still sent as a length of 0. The two bytes AA 00 below go out as length 2
    // followed by AA 00.
    EXPECT_EQ(lastCall().args, std::vector<Bytes>{be32(0)});

    fakecore::script(Reply{.result = encode(LanStep{.outgoing = {1, 0, 2}})});
    EXPECT_EQ(session->receive({0xAA, 0x00}).outgoing, (Bytes{1, 0, 2}));
    EXPECT_EQ(lastCall().args, std::vector<Bytes>{cat({be32(2), {0xAA, 0x00}})});
    EXPECT_EQ(fakecore::refCount(sessionHandle), 1);

    // The session's reference goes back exactly once, when its proxy goes; the core proxy still works.
    session.reset();
    EXPECT_EQ(fakecore::refCount(sessionHandle), 0);
    // A count of 0 does not by itself rule out a second release, so the free calls for this handle
    // are counted too; each match adds 1.
    auto frees = 0;
    for (const auto& c : fakecore::calls()) frees += c.function == "lansession_free" && c.handle == sessionHandle;
    EXPECT_EQ(frees, 1);
    fakecore::script(Reply{.boolean = 1});
    EXPECT_TRUE(core_->hasAccount());
}

TEST_F(ProxyTest, ResultsAreLiftedFromTheirByteForm) {
    // Nests records in lists and uses a negative createdAt, so that the comparison also covers the
    // sign.
    const Config config{.devices = {Device{.id = "d", .name = "Desk", .platform = Platform::linux}},
                        .profiles = {Profile{.id = "p", .maxDurationMin = 90}},
                        .vops = {Vop{.id = "v", .profileId = "p", .createdAt = -1}},
                        .selfDeviceId = "d"};
    fakecore::script(Reply{.result = encode(config)});
    EXPECT_EQ(core_->config(), config);

    // A boolean result is true for a nonzero value such as 7, not just for 1.
    fakecore::script(Reply{.boolean = 7});
    EXPECT_TRUE(core_->isProfileLocked("p"));
    fakecore::script(Reply{.boolean = 0});
    EXPECT_FALSE(core_->hasAccount());

    // The lone tag byte 0 is a complete answer for an absent optional, whatever type it would have
    // held.
    fakecore::script(Reply{.result = {0}});
    EXPECT_EQ(core_->pendingEmergency("p"), std::nullopt);
    fakecore::script(Reply{.result = {0}});
    EXPECT_EQ(core_->sharedVopForUrl("u"), std::nullopt);

    const ScanOutcome rejected = ScanOutcome::rejected(RejectReason::badSignature);
    fakecore::script(Reply{.result = encode(rejected)});
    EXPECT_EQ(core_->onVopScanned("u", std::nullopt), rejected);

    fakecore::script(Reply{.result = encode(std::vector<std::string>{"a", "b"})});
    EXPECT_EQ(core_->expireDue(), (std::vector<std::string>{"a", "b"}));
}

// A scripted reply with the check for what it must throw. The check receives the base type, so
// each row can decide which concrete error it expects.
struct StatusRow {
    const char* what;
    Reply reply;
    std::function<void(const std::exception&)> check;
};

void expectCoreError(const std::exception& e, const CoreError& expected) {
    const auto* error = dynamic_cast<const CoreError*>(&e);
    // Stops the helper before the null pointer is dereferenced when another type was thrown, and
    // shows that exception's text.
    ASSERT_NE(error, nullptr) << e.what();
    EXPECT_EQ(*error, expected);
}

// An empty message means that the text is not compared, which suits rows that only fix the kind.
void expectBridge(const std::exception& e, BridgeInternalError::Case kind, const std::string& message = {}) {
    const auto* error = dynamic_cast<const BridgeInternalError*>(&e);
    ASSERT_NE(error, nullptr) << e.what();
    EXPECT_EQ(error->kind(), kind);
    if (!message.empty()) {
        EXPECT_EQ(error->message(), message);
    }
}

// Status 1 means the error bytes hold an encoded CoreError, status 2 that they hold a panic
// message as plain text; 5 and -1 are unknown codes. Error bytes that cannot be decoded must
// surface as a BridgeInternalError, never as some CoreError.
TEST_F(ProxyTest, AThrowingOperationThrowsWhatTheStatusSays) {
    using C = BridgeInternalError::Case;
    // Three ways to fail at decoding: 11 and 0 name no case; case 2 followed by one more byte
    // leaves that byte unread, which is incompleteData; case 3 followed by only four bytes ends
    // before its data does, which is bufferOverflow.
    const std::vector<StatusRow> rows = {
        {"CoreError", Reply{.code = 1, .errorBytes = encode(CoreError::UnlockNotReady(1800000000))},
         [](const std::exception& e) { expectCoreError(e, CoreError::UnlockNotReady(1800000000)); }},
        {"CoreError with text", Reply{.code = 1, .errorBytes = encode(CoreError::InvalidInput("bad id"))},
         [](const std::exception& e) { expectCoreError(e, CoreError::InvalidInput("bad id")); }},
        {"unknown CoreError case", Reply{.code = 1, .errorBytes = be32(11)},
         [](const std::exception& e) { expectBridge(e, C::unexpectedEnumCase); }},
        {"CoreError case 0", Reply{.code = 1, .errorBytes = be32(0)},
         [](const std::exception& e) { expectBridge(e, C::unexpectedEnumCase); }},
        {"CoreError with junk", Reply{.code = 1, .errorBytes = cat({be32(2), {0}})},
         [](const std::exception& e) { expectBridge(e, C::incompleteData); }},
        {"truncated CoreError", Reply{.code = 1, .errorBytes = cat({be32(3), be32(9)})},
         [](const std::exception& e) { expectBridge(e, C::bufferOverflow); }},
        {"panic", Reply{.code = 2, .errorBytes = raw("Failed to convert arg 'p':\nboom")},
         [](const std::exception& e) { expectBridge(e, C::corePanic, "Failed to convert arg 'p':\nboom"); }},
        {"panic without message", Reply{.code = 2},
         [](const std::exception& e) {
             expectBridge(e, C::corePanic);
             // Even a panic that brought no text must give the caller something to print.
             EXPECT_FALSE(std::string(e.what()).empty());
         }},
        {"panic with invalid UTF-8", Reply{.code = 2, .errorBytes = Bytes{'x', 0xFF}},
         [](const std::exception& e) { expectBridge(e, C::corePanic, "x\xEF\xBF\xBD"); }},
        {"status code 5", Reply{.code = 5},
         [](const std::exception& e) { expectBridge(e, C::unexpectedCallStatusCode); }},
        {"status code -1", Reply{.code = -1},
         [](const std::exception& e) { expectBridge(e, C::unexpectedCallStatusCode); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fakecore::script(row.reply);
        try {
            core_->completeEmergency("p");
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::exception& e) {
            row.check(e);
        }
    }
}

// Here the call itself succeeds and only its result is unreadable. An operation that can throw
// reports this as an exception, where one without an error channel stops the process.
TEST_F(ProxyTest, AThrowingOperationThrowsWhenItsResultCannotBeRead) {
    Bytes junk = encode(Profile{.id = "p"});
    // A valid profile with one byte too many: decoding has to use up the whole buffer.
    junk.push_back(0);
    fakecore::script(Reply{.result = junk});
    try {
        core_->upsertProfile(Profile{});
        ADD_FAILURE() << "nothing was thrown";
    } catch (const BridgeInternalError& e) {
        EXPECT_EQ(e.kind(), BridgeInternalError::Case::incompleteData);
    }
    fakecore::script(Reply{.result = {1, 2}});
    EXPECT_THROW(core_->pairingOffer(), BridgeInternalError);
}

// An observer crosses as an optional handle: tag byte 1 and eight bytes, nine in all, or the
// single byte 0 for none. The handle stands for an entry in observerHandles() until the core frees
// it.
TEST_F(ProxyTest, HandOverOfObserversAndNone) {
    auto observer = std::make_shared<CountingObserver>();
    core_->setObserver(observer);
    const Bytes arg = lastCall().args.at(0);
    ASSERT_EQ(arg.size(), 9u);
    EXPECT_EQ(arg[0], 1);
    uint64_t h = 0;
    // Rebuilds the handle with its most significant byte first, skipping the tag at index 0.
    for (int i = 1; i < 9; ++i) h = (h << 8) | arg[i];
    EXPECT_EQ(h % 2, 1u);
    EXPECT_EQ(detail::observerHandles().get(h), observer);

    // The same object again stands under a second handle.
    core_->setObserver(observer);
    uint64_t h2 = 0;
    for (int i = 1; i < 9; ++i) h2 = (h2 << 8) | lastCall().args.at(0)[i];
    // Handles are odd and go up in steps of 2, so the next one stays odd. Each hand-over gets its
    // own entry, which is why both must be freed below.
    EXPECT_EQ(h2, h + 2);

    core_->setObserver(nullptr);
    EXPECT_EQ(lastCall().args, std::vector<Bytes>{{0}});

    // What the core does when it lets go of them.
    fakecore::observerTable()->free(h);
    fakecore::observerTable()->free(h2);
    EXPECT_THROW(detail::observerHandles().get(h), BridgeInternalError);
}

// The secret store crosses as a bare handle in plain, not as a buffer, so it does not appear among
// the three expected arguments.
TEST_F(ProxyTest, TheConstructorHandsOverTextsPlatformAndSecretStore) {
    auto store = std::make_shared<MemorySecretStore>();
    {
        KivoCore created("/var/lib/kivo", "Desk", Platform::linux, store);
        const auto call = lastCall();
        EXPECT_EQ(call.function, "kivocore_new");
        EXPECT_EQ(call.args, (std::vector<Bytes>{raw("/var/lib/kivo"), raw("Desk"), be32(5)}));
        EXPECT_EQ(call.plain % 2, 1u);
        EXPECT_EQ(detail::secretStoreHandles().get(call.plain), store);
        EXPECT_EQ(fakecore::refCount(created.handle()), 1);
        // Plays the core's part: the scripted core does not let go of the store by itself, and its
        // entry would otherwise stay in the handle map after the test.
        fakecore::secretStoreTable()->free(call.plain);
    }
    EXPECT_EQ(lastCall().function, "kivocore_free");

    // The core refuses to create the object, so the constructor must throw the decoded error and
    // leave no proxy behind.
    fakecore::script(Reply{.code = 1, .errorBytes = encode(CoreError::Storage("read-only file system"))});
    try {
        KivoCore failed("/ro", "Desk", Platform::linux, store);
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::Storage("read-only file system"));
    }
    // The store was handed over before the failure, so its handle still needs freeing. This relies
    // on kivocore_new being the last recorded call, so the failed constructor must not have called
    // the core again.
    fakecore::secretStoreTable()->free(lastCall().plain);
}

TEST_F(ProxyTest, AnEmptyProxyCallsNothing) {
    // Starts from an empty call list, so a release sent for either empty proxy would show up
    // below.
    fakecore::reset();
    { KivoCore empty(noHandle); }
    { LanSession empty(noHandle); }
    EXPECT_TRUE(fakecore::calls().empty());
}

TEST_F(ProxyTest, TheAdapterForwardsAndSharesItsCoreObject) {
    auto store = std::make_shared<MemorySecretStore>();
    CoreAdapter adapter(std::filesystem::path("/srv/kivo"), "Desk", store, Platform::macos);
    // Kept because later calls replace it as the last one, and its store handle is needed at the
    // end of the test.
    const auto newCall = lastCall();
    EXPECT_EQ(newCall.args, (std::vector<Bytes>{raw("/srv/kivo"), raw("Desk"), be32(3)}));
    const uint64_t h = adapter.core()->handle();

    // Compares as LanCoreAPI pointers because a base part may lie at another address than the
    // whole object. Equality shows that lan() is the core proxy itself and not a second one.
    EXPECT_EQ(adapter.lan().get(), static_cast<LanCoreAPI*>(adapter.core().get()));
    EXPECT_EQ(adapter.lan(), adapter.lan());

    fakecore::script(Reply{.code = 1, .errorBytes = encode(CoreError::UnlockNotReady(77))});
    try {
        adapter.completeEmergency("p");
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::UnlockNotReady(77));
    }
    // The same handle here and after the call through lan() shows that both routes reach one core
    // object.
    EXPECT_EQ(lastCall().handle, h);
    fakecore::script(Reply{.result = encode(DesktopBlock{.active = true})});
    EXPECT_TRUE(adapter.lan()->desktopBlock().active);
    EXPECT_EQ(lastCall().handle, h);
    fakecore::secretStoreTable()->free(newCall.plain);
}

// A subclass that replaces one operation also serves it through LanCoreAPI.
TEST_F(ProxyTest, LanCoreApiCallsTheOverridableOperation) {
    class Stub : public KivoCore {
    public:
        // Without a handle there is no core object behind the stub, so the answer can only come
        // from the override.
        Stub() : KivoCore(noHandle) {}
        DesktopBlock desktopBlock() override { return DesktopBlock{.fullScreen = true}; }
    };
    auto stub = std::make_shared<Stub>();
    std::shared_ptr<LanCoreAPI> lan = stub;
    EXPECT_TRUE(lan->desktopBlock().fullScreen);
}

// ---- Fatal stops of the operations that have no error channel ----

class ProxyDeathTest : public ProxyTest {};

// In the threadsafe style each child starts the program anew and repeats SetUp before it runs its
// statement. The replies are scripted inside the statements for that reason: they are used up in
// the child, and the parent's counts still balance in TearDown.
TEST_F(ProxyDeathTest, OperationsWithoutErrorChannelStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto abort = ::testing::KilledBySignal(SIGABRT);
    // config() declares no error type, so even a well-formed CoreError stops the process.
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.code = 1, .errorBytes = encode(CoreError::NotFound())});
            core_->config();
        },
        abort, "Fatal error: CALL_ERROR but no errorClass specified");
    // The core's panic text itself becomes the fatal message.
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.code = 2, .errorBytes = raw("Unknown panic!")});
            core_->hasAccount();
        },
        abort, "Fatal error: Unknown panic!");
    EXPECT_EXIT(
        {
            Bytes junk = encode(DesktopBlock{});
            junk.push_back(1);
            fakecore::script(Reply{.result = junk});
            core_->desktopBlock();
        },
        abort, "Fatal error: The buffer still has data after lifting its containing value");
    // The list announces one element but only a single byte follows, so reading that element runs
    // past the end.
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.result = cat({be32(1), {2}})});
            core_->activeProfiles();
        },
        abort, "Fatal error: Reading the requested value would read past the end of the buffer");
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.code = 9});
            core_->peers();
        },
        abort, "Fatal error: Unexpected call status code");
    // Status 3 has a message of its own, unlike an unknown code such as 9 above.
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.code = 3});
            core_->cancelPairing();
        },
        abort, "Fatal error: Cancellation not supported yet");
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.code = 3});
            core_->createAccount();
        },
        abort, "Fatal error: Cancellation not supported yet");
    EXPECT_EXIT(
        {
            fakecore::script(Reply{.result = be32(9)});
            emergencyPolicyFor(Strictness::normal);
        },
        abort, "Fatal error: Reading the requested value");
    // The step decodes as an empty outgoing sequence, then a 0 byte, then 3 where the optional
    // outcome's tag belongs; a tag may only be 0 or 1. The session is created inside the
    // statement, so it exists only in the child.
    EXPECT_EXIT(
        {
            LanSession session(unsafeFromHandle, fakecore::makeObject());
            fakecore::script(Reply{.result = cat({be32(0), {0}, {3}})});
            session.start();
        },
        abort, "Fatal error: Unexpected optional tag");
}

}  // namespace
}  // namespace kivo::app
