// Test helper: makes this process's cryptography library offer no MD5, as a FIPS-mode system's
// configuration does. Its default properties then ask for FIPS-approved implementations, which no
// provider loaded here gives, so every MD5 digest is refused at its start. The change holds for
// the rest of the process: make it in a child process (testing/in_a_child_process.hpp).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace meshfold::testing {
inline void offerNoMd5() { ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1); }
} // namespace meshfold::testing
