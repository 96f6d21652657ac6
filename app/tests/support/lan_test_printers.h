/*
 * Writes a LAN outcome or endpoint as short text straight to the stream gtest hands over.
 */
#pragma once
// Readable test failure messages for the LAN values (gtest finds PrintTo by argument lookup).

#include <ostream>
#include <variant>

#include "lan/lan_types.h"
#include "records.h"

namespace kivo::app {

inline void PrintTo(const LanOutcome& o, std::ostream* os) {
    // get_if gives null for an alternative not held, so at most one branch writes; a new
    // alternative without a branch would print nothing.
    if (const auto* s = std::get_if<LanOutcome::Synced>(&o.value)) {
        *os << "synced(" << s->peerDeviceId << ", changed=" << s->changed << ")";
    } else if (const auto* p = std::get_if<LanOutcome::Paired>(&o.value)) {
        *os << "paired(" << p->peerDeviceId << ")";
    } else if (const auto* f = std::get_if<LanOutcome::Failed>(&o.value)) {
        *os << "failed(" << f->peerDeviceId.value_or("<none>") << ", reason " << int(f->reason) << ", \"" << f->detail
            << "\")";
    }
}

// The address gets no brackets: ::1 with port 80 prints as ::1:80.
inline void PrintTo(const Endpoint& e, std::ostream* os) {
    *os << e.address.toString().toStdString() << ":" << e.port;
}

}  // namespace kivo::app
