#include "engine/engine.h"

namespace kivo {

void Engine::publish(const std::string&, BlobKind, uint64_t, const std::string&) {}

}  // namespace kivo
