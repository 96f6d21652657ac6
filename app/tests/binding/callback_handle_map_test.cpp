// The numbers under which app objects are handed to the core.

#include <gtest/gtest.h>

#include "bridge_internal_error.h"
#include "callback_handle_map.h"

namespace kivo::app {
namespace {

// These tests pin how CallbackHandleMap numbers, finds and gives up shared objects. A missing
// handle must throw rather than yield null, and remove must pass ownership back to its caller.
struct Thing {
    int id = 0;
};

TEST(CallbackHandleMap, HandsOutOddNumbersOnceEach) {
    CallbackHandleMap<Thing> map;
    auto a = std::make_shared<Thing>(Thing{1});
    EXPECT_EQ(map.insert(a), 1u);
    EXPECT_EQ(map.insert(a), 3u);  // the same object again: a new handle
    // The clone takes its number from the same counter, so 1, 3 and 5 all lead to one object and
    // each needs its own remove.
    EXPECT_EQ(map.clone(1), 5u);
    EXPECT_EQ(map.get(5), a);
    map.remove(1);
    map.remove(3);
    map.remove(5);
    EXPECT_EQ(map.insert(std::make_shared<Thing>(Thing{2})), 7u);  // never reused
    EXPECT_EQ(map.size(), 1u);
}

TEST(CallbackHandleMap, TwoMapsCountIndependently) {
    CallbackHandleMap<Thing> observers;
    CallbackHandleMap<Thing> stores;
    EXPECT_EQ(observers.insert(std::make_shared<Thing>()), 1u);
    EXPECT_EQ(stores.insert(std::make_shared<Thing>()), 1u);
    EXPECT_EQ(observers.insert(std::make_shared<Thing>()), 3u);
}

TEST(CallbackHandleMap, MissingHandlesAreStale) {
    CallbackHandleMap<Thing> map;
    const uint64_t h = map.insert(std::make_shared<Thing>());
    map.remove(h);
    // The unary plus turns each captureless lambda into a plain function pointer; the three
    // closures have different types, so the list could not be deduced without it.
    for (auto op : {+[](CallbackHandleMap<Thing>& m) { m.get(1); }, +[](CallbackHandleMap<Thing>& m) { m.remove(1); },
                    +[](CallbackHandleMap<Thing>& m) { m.clone(1); }}) {
        try {
            op(map);
            ADD_FAILURE() << "a removed handle was found";
        } catch (const BridgeInternalError& e) {
            EXPECT_EQ(e.kind(), BridgeInternalError::Case::unexpectedStaleHandle);
            EXPECT_STREQ(e.what(), "The object in the handle map has been dropped already");
        }
    }
}

TEST(CallbackHandleMap, RemoveHandsTheObjectBackForReleaseOutsideTheLock) {
    CallbackHandleMap<Thing> map;
    auto thing = std::make_shared<Thing>();
    std::weak_ptr<Thing> watch = thing;
    // Moving the pointer in leaves the map as sole owner, so watch expires exactly when the last
    // reference that came out of the map goes.
    const uint64_t h = map.insert(std::move(thing));
    auto out = map.remove(h);
    EXPECT_FALSE(watch.expired());
    out.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kivo::app
