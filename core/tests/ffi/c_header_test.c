/* The call interface used from plain C with nothing but its header. */
#include <stdio.h>
#include <string.h>

#include "kivo_core.h"

/* Calls the core from C to show that the header suffices: a buffer is made from bytes, passed to a
   call, and its result freed, then a refused argument is followed to its message. Each failed
   check is counted and the count decides the exit code. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    check(kivo_core_contract_version() == KIVO_CORE_CONTRACT_VERSION, "contract version");

    CoreCallStatus status = {KIVO_CORE_CALL_SUCCESS, {0, 0, NULL}};
    const uint8_t policy_arg[4] = {0, 0, 0, 3}; /* Strictness Strict */
    AppBytes view = {4, policy_arg};
    CoreBuffer s = kivo_core_buffer_from_bytes(view, &status);
    check(status.code == KIVO_CORE_CALL_SUCCESS && s.len == 4, "buffer from bytes");

    /* The argument buffer is handed over with the call, so only the result is freed here. */
    CoreBuffer policy = kivo_core_emergency_policy_for(s, &status);
    check(status.code == KIVO_CORE_CALL_SUCCESS && policy.len > 0, "emergency policy");
    kivo_core_buffer_free(policy, &status);
    check(status.code == KIVO_CORE_CALL_SUCCESS, "buffer free");

    /* A refused argument reports through the status, with a message the caller frees. */
    CoreBuffer bad = kivo_core_buffer_alloc(4, &status); /* case number 0 */
    kivo_core_emergency_policy_for(bad, &status);
    check(status.code == KIVO_CORE_CALL_INTERNAL_ERROR, "bad strictness refused");
    /* The allocated buffer is zero-filled, so it reads as case 0, which Strictness does not have. */
    const char* expected = "Failed to convert arg 's':\nInvalid Strictness enum value: 0";
    check(status.error_buf.len == strlen(expected) && memcmp(status.error_buf.data, expected, strlen(expected)) == 0,
          "refusal message");
    /* A second status is used because the first still holds the buffer being freed. */
    CoreCallStatus free_status = {KIVO_CORE_CALL_SUCCESS, {0, 0, NULL}};
    kivo_core_buffer_free(status.error_buf, &free_status);
    check(free_status.code == KIVO_CORE_CALL_SUCCESS, "error buffer freed");

    if (failures == 0) printf("C header test passed\n");
    return failures == 0 ? 0 : 1;
}
