#pragma once
// How many connections are served at the same time, in total and per user. A user who opens
// connections as fast as they can fills only their own share, never the slots of another user.

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace kivo {

class ConnectionSlots {
public:
    ConnectionSlots(int total, int perUser);
    ~ConnectionSlots();
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // Held while a connection is served; gives its place back when destroyed.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot();

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots* owner, uid_t uid) : owner_(owner), uid_(uid) {}
        ConnectionSlots* owner_;
        uid_t uid_;
    };

    // A place for one more connection of this user, or nothing when the user or everyone together
    // already has as many as allowed.
    std::optional<Slot> tryAcquire(uid_t uid);
    int inUse() const;
    int inUseBy(uid_t uid) const;

private:
    void release(uid_t uid);

    const int total_;
    const int perUser_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int used_ = 0;
    std::map<uid_t, int> byUser_;
};

}  // namespace kivo
