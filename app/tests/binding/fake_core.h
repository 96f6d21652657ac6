#pragma once
// A stand-in for libkivo_core.so that exports the same C functions and answers from a script, so
// that the binding's side of the call interface can be tested exactly: what bytes it sends, which
// references it takes and gives back, which buffers it frees, and what it does with every status.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo_core.h"

namespace fakecore {

using Bytes = std::vector<uint8_t>;

// One call of a core object or session method (or the constructor / the free function).
struct Call {
    std::string function{};     // export name without the "kivo_core_" prefix
    uint64_t handle = 0;        // the handle passed (0 when none)
    std::vector<Bytes> args{};  // each buffer argument's bytes, in order
    bool emptyData = false;     // true when an argument buffer had no data pointer
    int8_t flag = 0;            // the boolean argument of set_profile_active
    uint64_t plain = 0;         // the secret-store callback handle of the constructor
};

// What the next method call answers.
struct Reply {
    int8_t code = 0;                    // written into the status when not 0
    std::optional<Bytes> errorBytes{};  // error_buf contents; none leaves the empty buffer
    Bytes result{};                     // a buffer result's bytes
    int8_t boolean = 0;                 // a boolean result
    bool newObject = false;             // a handle result: a new object with one reference
};

enum class Mode {
    normal,
    wrongContractVersion,  // reports 32
    changedChecksum,       // one checksum (named by setMode) differs by one bit
};

// Only for the first interface check of the process; a mismatch mode makes any later table
// registration abort with "fake core: callback table registered".
void setMode(Mode mode, std::string checksumSymbol = {});

void reset();              // forgets calls and the script
void script(Reply reply);  // queued; a call without a scripted reply answers success with no bytes
std::vector<Call> calls();
int64_t liveBuffers();             // buffers the core allocated and nobody freed yet
bool isLive(const uint8_t* data);  // whether a buffer's data is still allocated

uint64_t makeObject();              // a core object or session with one reference
int64_t refCount(uint64_t handle);  // 0 once the object is gone
// A buffer made as the core makes them (kivo_core_buffer_from_bytes).
CoreBuffer buffer(const Bytes& bytes);
Bytes bytesOf(const CoreBuffer& buffer);

// The tables the binding registered; null before.
const CoreObserverCallbackTable* observerTable();
const SecretStoreCallbackTable* secretStoreTable();
// "observer", "secret_store" in the order they were registered.
std::vector<std::string> registrations();

}  // namespace fakecore
