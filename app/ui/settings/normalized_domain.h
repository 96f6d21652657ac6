#pragma once
// The website field's rule: what a user types or pastes (an address, a host, "*.host") becomes the
// domain the core stores, or nothing when no valid host name is left.

#include <QString>
#include <optional>

namespace kivo::ui {

// Trims white space, lower-cases, drops a scheme, path, query, fragment and port, removes one
// leading "www." and keeps a leading "*."; the host must pass the daemon's host-name rule.
std::optional<QString> normalizedDomain(const QString& text);

}  // namespace kivo::ui
