#pragma once
// All of the core's crypto helpers in one include.

#include "crypto/aead.h"
#include "crypto/base32.h"
#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/dh_key.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/labels.h"
#include "crypto/random_draw.h"
#include "crypto/secret.h"
#include "crypto/sign_key.h"
