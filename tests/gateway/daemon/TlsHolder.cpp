/*
 * Runs the tls_holder.py tool under python3 on a background thread and reads the state it writes
 * to a status file. The constructor starts the run, waitFor polls that file until it holds enough
 * connections in the asked state, and the destructor writes the stop file and then waits for the
 * run to end.
 */
#include "TlsHolder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace zrb::core::testing {

using namespace std::chrono_literals;

TlsHolder::TlsHolder(const std::string& directory, std::uint16_t port,
                     const std::vector<std::string>& sources, double dripSeconds)
    : statusFile_(directory + "/tls-holder.status"),
      stopFile_(directory + "/tls-holder.stop"),
      connections_(sources.size()) {
  std::vector<std::string> args = {
      std::string(ZRB_SOURCE_DIR) + "/tests/tools/tls-holder/tls_holder.py",
      "127.0.0.1",
      std::to_string(port),
      statusFile_,
      stopFile_,
      "--drip",
      std::to_string(dripSeconds)};
  args.insert(args.end(), sources.begin(), sources.end());
  // Captures args and directory by value, because the thread outlives the constructor's locals.
  run_ = std::async(std::launch::async, [args, directory] {
    return zrb::testing::runProgram("python3", args, directory, 600s);
  });
}

TlsHolder::~TlsHolder() {
  // Writing the stop file is what ends the tool; without it the wait below could last up to the
  // 600s given to the run.
  std::ofstream(stopFile_) << "stop\n";
  if (run_.valid()) run_.wait();
}

std::string TlsHolder::status() const {
  std::ifstream in(statusFile_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TlsHolder::waitFor(char state, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string now = status();
    // A length equal to connections_ means every handshake has been tried. With 3 sources, "oof"
    // satisfies waitFor('o', 2), but "oo" does not yet.
    if (now.size() == connections_ &&
        static_cast<std::size_t>(std::count(now.begin(), now.end(), state)) >= count) {
      return now;
    }
    // On timeout the last status is returned, not a failure flag, so callers must check the string
    // themselves.
    if (std::chrono::steady_clock::now() > deadline) return now;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace zrb::core::testing
