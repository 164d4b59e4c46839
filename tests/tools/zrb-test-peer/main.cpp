// zrb-test-peer: a stand-in for the gateway's client endpoint (see TestPeerServer.h): a TLS
// server that admits the client keys listed in a PEM file, runs the multiplexed exchange "zrb"
// on each connection and, for each extension, reads its first message: the text "echo" echoes
// the extension; a target "host:port" (the last ':' separates the port, e.g. "127.0.0.2:9000"
// or "::1:9000") is connected and relayed both ways. With --echo-only there is no first message
// and every extension is echoed from its first byte.
//
//   zrb-test-peer --key KEY.pem --cert CERT.pem (--allowed-keys KEYS.pem | --plain)
//                 [--extra-allowed-keys 0] [--listen 127.0.0.1] [--port 0] [--threads 4]
//                 [--echo-only] [--block 16384] [--handshake-timeout-ms 10000]
//                 [--data-timeout-ms 0] [--watch-stdin] [--no-tls]
//
// --extra-allowed-keys N adds N freshly generated P-256 keys, which no client holds, to the keys
// of --allowed-keys, so that admission can be measured against an allowed set as large as a
// gateway's. Prints "LISTEN <address> <port>" once listening (so only after those keys exist),
// then runs until SIGTERM or SIGINT (or, with --watch-stdin, until standard input closes).
// --no-tls runs the exchange on plain TCP, to tell the TLS layer's share of a measurement apart.
// Exit status 0 after an orderly stop, 2 for a usage error, 1 for any other failure. Only for tests
// and benchmarks on loopback: there is no ACL, any target may be named.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FillerKeys.h"
#include "PemIdentity.h"
#include "StopSignals.h"
#include "TestPeerServer.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/logging/Logger.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "zrb-test-peer: " << problem << "\n"
            << "usage: zrb-test-peer --key KEY.pem --cert CERT.pem (--allowed-keys KEYS.pem | "
               "--plain) [--extra-allowed-keys N] [--listen ADDRESS] [--port N] [--threads N] "
               "[--echo-only] [--block N] [--handshake-timeout-ms N] [--data-timeout-ms N] "
               "[--watch-stdin]\n";
  std::exit(2);
}

constexpr unsigned long kMaxExtraAllowedKeys = 1000000;

unsigned long number(const std::string& text, const std::string& option) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  usage("bad number for " + option + ": " + text);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath, certificatePath, allowedKeysPath;
  bool plain = false, watchStdin = false;
  unsigned long threads = 4;
  unsigned long extraAllowedKeys = 0;
  zrb::testpeer::TestPeerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(option + " needs a value");
      return argv[++i];
    };
    if (option == "--key") {
      keyPath = value();
    } else if (option == "--cert") {
      certificatePath = value();
    } else if (option == "--allowed-keys") {
      allowedKeysPath = value();
    } else if (option == "--extra-allowed-keys") {
      extraAllowedKeys = number(value(), option);
      if (extraAllowedKeys > kMaxExtraAllowedKeys) usage("extra allowed keys must be 0 to 1000000");
    } else if (option == "--plain") {
      plain = true;
    } else if (option == "--no-tls") {
      options.tls = false;
    } else if (option == "--listen") {
      options.listenAddress = value();
    } else if (option == "--port") {
      const unsigned long port = number(value(), option);
      if (port > 65535) usage("port out of range");
      options.port = static_cast<std::uint16_t>(port);
    } else if (option == "--threads") {
      threads = number(value(), option);
      if (threads == 0 || threads > 64) usage("threads must be 1 to 64");
    } else if (option == "--echo-only") {
      options.firstMessage = false;
    } else if (option == "--block") {
      options.relayBlockBytes = number(value(), option);
      if (options.relayBlockBytes == 0 || options.relayBlockBytes > (1u << 20)) {
        usage("block must be 1 to 1048576");
      }
    } else if (option == "--handshake-timeout-ms") {
      options.handshakeTimeoutMs = static_cast<std::uint32_t>(number(value(), option));
    } else if (option == "--data-timeout-ms") {
      options.dataTimeoutMs = static_cast<std::uint32_t>(number(value(), option));
    } else if (option == "--watch-stdin") {
      watchStdin = true;
    } else {
      usage("unknown option " + option);
    }
  }
  if (keyPath.empty() || certificatePath.empty()) usage("--key and --cert are required");
  if (options.tls && plain == !allowedKeysPath.empty()) {
    usage("give exactly one of --allowed-keys and --plain");
  }
  if (extraAllowedKeys > 0 && allowedKeysPath.empty()) {
    usage("--extra-allowed-keys needs --allowed-keys");
  }

  zrb::testpeer::blockStopSignals();

  try {
    quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kWarning);
    options.token = zrb::testpeer::loadPemToken(keyPath, certificatePath);
    options.keyBased = !plain;
    if (!allowedKeysPath.empty()) {
      std::vector<std::vector<unsigned char>> encodings =
          zrb::testpeer::readAllowedKeyEncodings(allowedKeysPath);
      if (extraAllowedKeys > 0) {
        std::vector<std::vector<unsigned char>> extra =
            zrb::testpeer::generateFillerKeyEncodings(extraAllowedKeys);
        encodings.insert(encodings.end(), std::make_move_iterator(extra.begin()),
                         std::make_move_iterator(extra.end()));
      }
      options.allowedKeys = quarn::secureio::AllowedPublicKeySet::createFromEncodings(encodings);
      if (extraAllowedKeys > 0) {
        std::cerr << "zrb-test-peer: " << options.allowedKeys->size() << " allowed keys\n";
      }
    }
    auto context =
        quarn::io::IOContextFactory::createIOContext(static_cast<std::uint8_t>(threads), 0);
    auto server = zrb::testpeer::TestPeerServer::create(context, options);
    server->start();
    std::cout << "LISTEN " << options.listenAddress << " " << server->getPort() << std::endl;

    if (watchStdin) {
      std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
      }).detach();
    }
    zrb::testpeer::waitForStopSignal();
    server->stop();
    context->stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zrb-test-peer: " << e.what() << "\n";
    return 1;
  }
}
