/*
 * Does nothing when called: the body is empty and returns at once.
 */
#include "agent/move_to_applications.h"

namespace kivo::app {

void offerMoveToApplications() {}

}  // namespace kivo::app
