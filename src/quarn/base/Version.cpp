/*
 * Builds the version text from a fixed number and the OpenSSL version text of the headers compiled
 * in.
 */
#include "quarn/base/Version.h"

#include <openssl/opensslv.h>

namespace quarn::base {

std::string Version::getString() { return std::string("1.0.0 (") + OPENSSL_VERSION_TEXT + ")"; }

}  // namespace quarn::base
