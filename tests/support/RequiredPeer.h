#pragma once
// What a test does when a peer it needs (a program we did not write: tinyproxy, stunnel4, curl,
// node, python3, the Go yamux peer) is missing. With CI=true in the environment, as CI runs the
// test command, the test fails and names the peer: a proof that did not run must not pass. By
// hand it skips, naming the peer.
//
//   ZRB_REQUIRE_PEER(commandFound("tinyproxy"), "tinyproxy");
//
// ends the test (or its SetUp) at once when the peer is missing. Any thread; reads only the
// environment and PATH.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zrb::testing {

// True when the environment says CI=true.
inline bool peersRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// True when `name` is a program on PATH.
inline bool commandFound(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// True when `path` (a peer built beside the tests) exists and may be run.
inline bool executableFound(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace zrb::testing

#define ZRB_REQUIRE_PEER(available, peer)                                                    \
  if (available) {                                                                          \
  } else if (::zrb::testing::peersRequired())                                               \
    GTEST_FAIL() << "the test peer " << (peer)                                              \
                 << " is missing, and CI=true requires every peer (scripts/bootstrap.sh "   \
                    "installs them)";                                                       \
  else                                                                                      \
    GTEST_SKIP() << "the test peer " << (peer) << " is missing (scripts/bootstrap.sh installs it)"
