// The app's callback entries as the core calls them: through the tables the binding registered,
// with buffers made as the core makes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "binding_test_support.h"
#include "core_call.h"
#include "fake_core.h"
#include "record_codec.h"

namespace kivo::app {
namespace {

using namespace kivo::app::testing;

// Records what the core asked for and whether the key buffer was already given back by then.
class RecordingStore : public SecretStore {
public:
    std::optional<Bytes> load(const std::string& key) override {
        keys.push_back(key);
        // Looked up while the entry is still calling, since afterwards the key buffer should be
        // gone in any case. It is false too when no buffer is watched.
        keyBufferLiveAtCall = watched != nullptr && fakecore::isLive(watched);
        return memory.load(key);
    }
    void save(const std::string& key, const Bytes& value) override {
        keys.push_back(key);
        memory.save(key, value);
    }
    MemorySecretStore memory;
    std::vector<std::string> keys;
    const uint8_t* watched = nullptr;
    bool keyBufferLiveAtCall = false;
};

class ThrowingObserver : public CoreObserver {
public:
    void onStateChanged() override { throw std::runtime_error("observer broke"); }
};

class CallbackEntriesTest : public ::testing::Test {
protected:
    // ensureInterface comes first because the table fetched below is one the binding registers.
    // The baseline is taken after it, so buffers left over from that setup do not count against a
    // test.
    void SetUp() override {
        detail::ensureInterface();
        baseline_ = fakecore::liveBuffers();
        store_ = std::make_shared<RecordingStore>();
        handle_ = detail::secretStoreHandles().insert(store_);
        table_ = fakecore::secretStoreTable();
        ASSERT_NE(table_, nullptr);
    }
    // Checks every test for leaks: each buffer made during the test must have been given back, by
    // the entry or by take().
    void TearDown() override {
        table_->free(handle_);
        EXPECT_EQ(fakecore::liveBuffers(), baseline_);
    }

    // Calls load as the core does; returns the status code, the result bytes and the error text.
    struct Outcome {
        int8_t code = 0;
        std::optional<Bytes> result;
        std::string error;
    };
    // Copies what a call returned and gives its buffers back, so it must run just once per call.
    // hasResult is false for entries that return no value; out is then ignored.
    Outcome take(CoreCallStatus status, CoreBuffer out, bool hasResult) {
        Outcome o{status.code, std::nullopt, {}};
        if (hasResult && out.data != nullptr) o.result = fakecore::bytesOf(out);
        // A successful answer without data counts as empty bytes, while a failed call without data
        // leaves result unset.
        if (hasResult && out.data == nullptr && status.code == 0) o.result = Bytes{};
        if (hasResult) {
            CoreCallStatus s = detail::freshStatus();
            kivo_core_buffer_free(out, &s);
        }
        if (status.error_buf.data != nullptr) {
            const Bytes e = fakecore::bytesOf(status.error_buf);
            o.error.assign(e.begin(), e.end());
            CoreCallStatus s = detail::freshStatus();
            kivo_core_buffer_free(status.error_buf, &s);
        }
        return o;
    }
    Outcome load(uint64_t handle, const Bytes& key) {
        CoreBuffer keyBuffer = fakecore::buffer(key);
        // Must be set before the call, because the store checks this pointer during it. The key
        // buffer is not freed here: the entry takes it over.
        store_->watched = keyBuffer.data;
        CoreBuffer out{0, 0, nullptr};
        CoreCallStatus status = detail::freshStatus();
        table_->load(handle, keyBuffer, &out, &status);
        return take(status, out, true);
    }
    Outcome save(uint64_t handle, const Bytes& key, const Bytes& valueBuffer) {
        uint8_t unused = 0;
        CoreCallStatus status = detail::freshStatus();
        // The key crosses as bare text bytes, but the value buffer holds a serialized value with
        // its own length in front. The entry has no result, so its result pointer gets a dummy
        // byte.
        table_->save(handle, fakecore::buffer(key), fakecore::buffer(valueBuffer), &unused, &status);
        return take(status, CoreBuffer{0, 0, nullptr}, false);
    }

    int64_t baseline_ = 0;
    std::shared_ptr<RecordingStore> store_;
    uint64_t handle_ = 0;
    const SecretStoreCallbackTable* table_ = nullptr;
};

TEST_F(CallbackEntriesTest, LoadAnswersAnOptionalBytesValue) {
    // A missing key is no error: the answer is the absent marker, a single 0.
    EXPECT_EQ(load(handle_, raw("kivo.account_key.v1")).result, Bytes{0});

    store_->memory.save("empty", {});
    // Marker 1 and a length of 0, so a stored empty secret stays distinct from a missing one.
    EXPECT_EQ(load(handle_, raw("empty")).result, (Bytes{1, 0, 0, 0, 0}));

    store_->memory.save("k", {0, 7, 0});
    const Outcome o = load(handle_, raw("k"));
    EXPECT_EQ(o.code, 0);
    // Eight bytes in all: marker 1, the length 0, 0, 0, 3, then 0, 7, 0. Zero bytes inside a
    // secret must not end it.
    EXPECT_EQ(o.result, cat({{1}, be32(3), {0, 7, 0}}));
    EXPECT_FALSE(store_->keyBufferLiveAtCall);
}

TEST_F(CallbackEntriesTest, KeysAreDecodedLossilyAndGivenBackFirst) {
    // FE never occurs in UTF-8, so it becomes U+FFFD and the store sees a key of five bytes
    // instead of three.
    load(handle_, Bytes{'k', 0xFE, '1'});
    ASSERT_EQ(store_->keys.size(), 1u);
    EXPECT_EQ(store_->keys[0],
              "k\xEF\xBF\xBD"
              "1");
    EXPECT_FALSE(store_->keyBufferLiveAtCall);
    // A key buffer without data is the empty text.
    load(handle_, {});
    EXPECT_EQ(store_->keys.back(), "");
}

TEST_F(CallbackEntriesTest, SaveReadsExactlyOneBytesValue) {
    EXPECT_EQ(save(handle_, raw("k"), cat({be32(2), {0, 0}})).code, 0);
    EXPECT_EQ(store_->memory.load("k"), (Bytes{0, 0}));

    // The value announces five bytes and holds one; below, it announces one and holds two. Both
    // are refused with code 2 and a text naming the reason.
    const Outcome tooShort = save(handle_, raw("k2"), cat({be32(5), {1}}));
    EXPECT_EQ(tooShort.code, 2);
    EXPECT_EQ(tooShort.error, "Reading the requested value would read past the end of the buffer");

    const Outcome leftOver = save(handle_, raw("k3"), cat({be32(1), {1, 2}}));
    EXPECT_EQ(leftOver.code, 2);
    EXPECT_EQ(leftOver.error, "The buffer still has data after lifting its containing value");
    // Only the first save arrived; the refused values never reached the store.
    EXPECT_EQ(store_->memory.size(), 1u);
}

TEST_F(CallbackEntriesTest, AStaleHandleIsReportedNotFollowed) {
    const Outcome o = load(handle_ + 1000, raw("k"));
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.error, "The object in the handle map has been dropped already");
    // The value is a well-formed empty one, so the code can only come from the handle. The entry
    // still has to free both buffers, which TearDown's count checks.
    EXPECT_EQ(save(handle_ + 1000, raw("k"), be32(0)).code, 2);
    EXPECT_TRUE(store_->keys.empty());
}

TEST_F(CallbackEntriesTest, ObserverEntriesCallTheObject) {
    auto observer = std::make_shared<CountingObserver>();
    const auto* table = fakecore::observerTable();
    const uint64_t h = detail::observerHandles().insert(observer);
    uint8_t unused = 0;
    CoreCallStatus status = detail::freshStatus();
    table->on_state_changed(h, &unused, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(observer->count, 1);

    // clone stores the object again; free removes one handle at a time.
    const uint64_t h2 = table->clone(h);
    // Two handles now lead to one observer. Freeing the first must leave the second usable, so the
    // count goes on to 2.
    EXPECT_NE(h2, h);
    table->free(h);
    table->on_state_changed(h2, &unused, &status);
    EXPECT_EQ(observer->count, 2);
    table->free(h2);

    table->on_state_changed(h2, &unused, &status);
    EXPECT_EQ(status.code, 2);
    // Taking the outcome also frees the error buffer, which would otherwise upset the count in
    // TearDown.
    EXPECT_EQ(take(status, {}, false).error, "The object in the handle map has been dropped already");
}

TEST_F(CallbackEntriesTest, AFailingAppObjectBecomesCodeTwo) {
    const uint64_t h = detail::observerHandles().insert(std::make_shared<ThrowingObserver>());
    uint8_t unused = 0;
    CoreCallStatus status = detail::freshStatus();
    // The exception has to stop inside the entry, and its what() text becomes the error the core
    // reads.
    fakecore::observerTable()->on_state_changed(h, &unused, &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(take(status, {}, false).error, "observer broke");
    fakecore::observerTable()->free(h);
}

TEST_F(CallbackEntriesTest, FreeOfAMissingHandleOnlyWritesADiagnostic) {
    ::testing::internal::CaptureStderr();
    // This entry has no status to report through, so a line on stderr is the only trace. The
    // newline count below holds it to exactly one line.
    table_->free(999999);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SecretStore"), std::string::npos) << err;
    EXPECT_NE(err.find("missing in free"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(CallbackEntriesTest, CloneOfAMissingHandleStopsTheProcess) {
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The entry returns a bare handle and has no way to report an error, so it aborts. That
    // happens in a child process; this one goes on to TearDown as usual.
    EXPECT_EXIT(fakecore::observerTable()->clone(999999), ::testing::KilledBySignal(SIGABRT),
                "Fatal error: CoreObserver callback handle 999999 was missing in clone");
}

}  // namespace
}  // namespace kivo::app
