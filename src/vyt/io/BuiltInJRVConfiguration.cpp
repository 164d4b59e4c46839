/*
 * Builds the built-in pairing-service document by pasting the build's URL and key macros into a
 * fixed JSON text; the #error checks stop a build that lacks either.
 */
#include "vyt/io/BuiltInJRVConfiguration.h"

#ifndef ZRB_JRV_URL
#error "ZRB_JRV_URL must name the pairing service's URL"
#endif
#ifndef ZRB_JRV_PUBLIC_KEY
#error "ZRB_JRV_PUBLIC_KEY must hold the pairing service's verification key (Base64 of its DER)"
#endif

namespace zrb::io::vyt {

std::string builtInJRVConfigurationText() {
  return std::string(R"({"jrvConfiguration":{"version":1,"url":")") + ZRB_JRV_URL +
         R"(","publicKey":")" + ZRB_JRV_PUBLIC_KEY + R"("}})";
}

}  // namespace zrb::io::vyt
