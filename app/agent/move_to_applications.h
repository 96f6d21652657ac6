#pragma once
// Shortly after launch the app would offer to move itself into the system's applications folder.
// Linux has no such folder to move into: the website helper serves only an installation made by the
// administrator (a package or `cmake --install`), which no move by the user can produce. The hook
// stays, scheduled as on every launch, and does nothing.

namespace kivo::app {

void offerMoveToApplications();

}  // namespace kivo::app
