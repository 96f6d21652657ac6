/*
 * Counts the connections being served, in total and per user, under one mutex. tryAcquire hands
 * out a Slot, whose destructor calls release. The owner's destructor waits for the total to reach
 * zero, so a thread that still holds a Slot must not destroy the owner.
 */
#include "connection_slots.h"

namespace kivo {

ConnectionSlots::ConnectionSlots(int total, int perUser) : total_(total), perUser_(perUser) {}

ConnectionSlots::~ConnectionSlots() {
    // Threads still serving hold slots and refer to their owner: wait for them.
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return used_ == 0; });
}

ConnectionSlots::Slot::Slot(Slot&& other) noexcept : owner_(other.owner_), uid_(other.uid_) {
    // The moved-from Slot loses its owner, so the place is given back once.
    other.owner_ = nullptr;
}

ConnectionSlots::Slot::~Slot() {
    if (owner_ != nullptr) owner_->release(uid_);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::tryAcquire(uid_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ >= total_) return std::nullopt;
    int& mine = byUser_[uid];
    if (mine >= perUser_) return std::nullopt;
    ++mine;
    ++used_;
    return Slot(this, uid);
}

void ConnectionSlots::release(uid_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byUser_.find(uid);
    if (it != byUser_.end() && --it->second <= 0) byUser_.erase(it);
    --used_;
    // Notified with the mutex held, so the waiting destructor cannot finish and destroy idle_
    // during this call.
    idle_.notify_all();
}

int ConnectionSlots::inUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

int ConnectionSlots::inUseBy(uid_t uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byUser_.find(uid);
    return it == byUser_.end() ? 0 : it->second;
}

}  // namespace kivo
