// The contract version and the interface checksums, derived at compile time from the same
// description file the app binding is built with.

#include "../../include/kivo_core_interface.hpp"

extern "C" {

KIVO_CORE_API uint32_t kivo_core_contract_version(void) { return kivo::iface::kContractVersion; }

#define KIVO_CORE_FN(symbol, owner, name, arguments, result, error) \
    KIVO_CORE_API uint16_t kivo_core_checksum_##symbol(void) { return kivo::iface::checksum_##symbol; }
#include "../../include/kivo_core_functions.def"
#undef KIVO_CORE_FN

}  // extern "C"
