/*
 * Maps each strictness to its fixed emergency limits; a value outside the named cases gets the
 * same limits as `Normal`.
 */
#include "engine/emergency_policy.h"

namespace kivo {

EmergencyPolicy emergency_policy_for(Strictness strictness) {
    switch (strictness) {
        case Strictness::Relaxed: return EmergencyPolicy{1, 15, std::nullopt, 5, 720};
        case Strictness::Normal: return EmergencyPolicy{5, 10, 3, 30, 720};
        case Strictness::Strict: return EmergencyPolicy{std::nullopt, 0, 0, 60, 1440};
    }
    return EmergencyPolicy{5, 10, 3, 30, 720};
}

}  // namespace kivo
