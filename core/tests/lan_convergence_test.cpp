// Three devices of one account that change the same profile at the same time end with identical
// documents, whatever the order in which they sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "lan/digest.h"
#include "lan_pipe.h"

using namespace kivo;
using namespace kivo::test;

namespace {

struct Trio {
    LanDevice* phone;
    LanDevice* a;
    LanDevice* b;
    std::array<LanDevice*, 3> all() const { return {phone, a, b}; }
};

bool converged(const Trio& t) {
    const auto c = lan::config_digest(t.phone->config());
    const auto s = lan::state_digest(t.phone->state());
    for (LanDevice* d : {t.a, t.b})
        if (lan::config_digest(d->config()) != c || lan::state_digest(d->state()) != s) return false;
    return true;
}

// The three connections the devices can open: phones only connect, desktops also listen.
using Link = std::pair<int, int>;  // initiator, responder: 0 phone, 1 a, 2 b
constexpr std::array<Link, 3> kLinks{{{0, 1}, {0, 2}, {1, 2}}};

// Runs `order` round after round until the three agree; the number of rounds it took.
int sync_until_converged(const Trio& t, const std::vector<Link>& order) {
    for (int round = 1; round <= 4; ++round) {
        for (auto [i, r] : order) {
            auto ex = sync(*t.all()[i], *t.all()[r]);
            if (!ex.both(LanOutcome::Kind::Synced)) {
                ADD_FAILURE() << "sync " << i << "->" << r << " failed: "
                              << (ex.initiator ? ex.initiator->detail : "?") << " / " << (ex.responder ? ex.responder->detail : "?");
                return -1;
            }
        }
        if (converged(t)) return round;
    }
    return -1;
}

}  // namespace

TEST(LanConvergence, ConcurrentChangesConvergeToTheSameBytesInEveryOrder) {
    auto clock = std::make_shared<FixedClock>(kLanT0, 0);
    LanDevice phone{"Phone", Platform::Ios, clock};
    LanDevice a{"Desk A", Platform::Linux, clock};
    LanDevice b{"Desk B", Platform::Macos, clock};
    ASSERT_TRUE(phone.engine().create_account().ok());
    ASSERT_TRUE(pair(phone, a).both(LanOutcome::Kind::Paired));
    ASSERT_TRUE(pair(phone, b).both(LanOutcome::Kind::Paired));
    Profile shared;
    shared.name = "Shared";
    shared.device_ids = {phone.id(), a.id(), b.id()};
    shared.max_duration_min = 90;
    auto made = phone.engine().upsert_profile(shared);
    ASSERT_TRUE(made.ok());
    const std::string pid = made->id;
    const Trio start{&phone, &a, &b};
    ASSERT_GT(sync_until_converged(start, {kLinks.begin(), kLinks.end()}), 0);

    // The same profile changed on all three at once, and switched on at the same second on two.
    clock->advance(60);
    const int64_t t = clock->now();
    auto edit = [&](LanDevice& d, auto&& f) {
        ASSERT_TRUE(d.engine().mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
            f(e, s, *s.config.profile_mut(pid));
            return Unit{};
        }).ok());
    };
    edit(a, [&](Engine& e, Snapshot& s, model::ProfileRec& p) {
        p.name = "Renamed on A";
        p.updated_at = t + 5;
        e.activate(s, pid, std::nullopt, t);
    });
    edit(b, [&](Engine& e, Snapshot& s, model::ProfileRec& p) {
        p.color = "red";
        p.updated_at = t + 5;
        e.activate(s, pid, std::nullopt, t);
    });
    edit(phone, [&](Engine&, Snapshot&, model::ProfileRec& p) {
        p.icon = "sun";
        p.per_device[p.device_ids[0]].domains = {"example.com"};
        p.updated_at = t + 3;
    });

    std::vector<Link> order(kLinks.begin(), kLinks.end());
    std::sort(order.begin(), order.end());
    std::optional<std::string> expected_config, expected_state;
    int orders = 0;
    do {
        LanDevice p2(phone, "Phone", Platform::Ios), a2(a, "Desk A", Platform::Linux), b2(b, "Desk B", Platform::Macos);
        const Trio copy{&p2, &a2, &b2};
        ASSERT_FALSE(converged(copy));
        ASSERT_GT(sync_until_converged(copy, order), 0) << "order " << orders;
        // Digests cover the compact bytes of everything but the version counters.
        const auto c = lan::config_digest(p2.config());
        const auto s = lan::state_digest(p2.state());
        if (!expected_config) {
            expected_config = c;
            expected_state = s;
            const model::ConfigDoc config = p2.config();
            const model::ProfileRec* merged = config.profile(pid);
            ASSERT_TRUE(merged);
            EXPECT_NE(merged->icon, "sun") << "the older edit lost";
            const model::ProfileState st = p2.state().profiles.at(pid);
            EXPECT_TRUE(st.active);
            EXPECT_EQ(st.changed_by, std::max(a.id(), b.id())) << "equal times: the greater device id";
        }
        EXPECT_EQ(c, *expected_config) << "order " << orders;
        EXPECT_EQ(s, *expected_state) << "order " << orders;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 6);
}
