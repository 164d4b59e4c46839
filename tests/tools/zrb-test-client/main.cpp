// zrb-test-client: a client of the gateway's client endpoint for tests (see TestClient.h). It
// connects with a key and certificate, opens N extensions at once whose first message names
// the target, sends pseudo-random bytes on each, ends its side, reads until the target's end and
// checks that the bytes came back unchanged (an echo target).
//
//   zrb-test-client --port P --key KEY.pem --cert CERT.pem --ca SERVER.pem --target HOST:PORT
//                   [--host 127.0.0.1] [--server-name 127.0.0.1] [--extensions 1] [--bytes 65536]
//
// Prints "OK <extensions> <bytes>" and exits 0 when every extension echoed its bytes; prints
// "FAIL <reason>" and exits 1 when one did not (or the connection was refused); 2 for a usage
// error. Every wait has a 30-second deadline.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PemIdentity.h"
#include "TestClient.h"
#include "quarn/core/CertificateManager.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "zrb-test-client: " << problem << "\n"
            << "usage: zrb-test-client --port P --key KEY.pem --cert CERT.pem --ca SERVER.pem "
               "--target HOST:PORT [--host H] [--server-name N] [--extensions N] [--bytes N]\n";
  std::exit(2);
}

[[noreturn]] void fail(const std::string& reason) {
  std::printf("FAIL %s\n", reason.c_str());
  std::exit(1);
}

unsigned long number(const std::map<std::string, std::string>& options, const std::string& name,
                     unsigned long fallback) {
  const auto it = options.find(name);
  if (it == options.end()) return fallback;
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(it->second, &used);
    if (used == it->second.size()) return value;
  } catch (const std::exception&) {
  }
  usage("bad number for --" + name);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) usage("bad argument " + name);
    options[name.substr(2)] = argv[i + 1];
  }
  for (const char* required : {"port", "key", "cert", "ca", "target"}) {
    if (!options.count(required)) usage(std::string("missing --") + required);
  }
  const unsigned long port = number(options, "port", 0);
  const unsigned long extensions = number(options, "extensions", 1);
  const unsigned long bytes = number(options, "bytes", 65536);
  if (port == 0 || port > 65535 || extensions == 0 || extensions > 1024) usage("value out of range");

  try {
    zrb::testclient::TestClientOptions clientOptions;
    clientOptions.port = static_cast<std::uint16_t>(port);
    if (options.count("host")) clientOptions.host = options["host"];
    if (options.count("server-name")) clientOptions.serverName = options["server-name"];
    clientOptions.token = zrb::testpeer::loadPemToken(options["key"], options["cert"]);
    std::ifstream caFile(options["ca"], std::ios::binary);
    const std::vector<unsigned char> ca((std::istreambuf_iterator<char>(caFile)), {});
    clientOptions.serverRoot = quarn::core::CertificateManager::parseCertificateFromBytes(ca);

    auto context = quarn::io::IOContextFactory::createIOContext(2, 0);
    zrb::testclient::TestClient client(context, clientOptions);
    if (!client.isConnected()) fail("connect: " + client.getError().message());

    std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> opened;
    for (unsigned long i = 0; i < extensions; ++i) {
      opened.push_back(client.openExtension(options["target"]));
    }
    std::atomic<unsigned long> good{0};
    std::vector<std::thread> threads;
    for (unsigned long i = 0; i < extensions; ++i) {
      const auto sent = zrb::testclient::patternBytes(bytes, static_cast<unsigned>(i));
      threads.emplace_back([&, i, sent] {
        auto stream = opened[i]->getStream();
        std::thread writer([&] {
          if (!client.writeAll(*stream, sent)) opened[i]->shutdownWrite();
        });
        const auto echoed = client.readToEnd(*stream);
        writer.join();
        if (echoed.bytes == sent) ++good;
      });
    }
    for (auto& thread : threads) thread.join();
    client.close();
    if (good != extensions) {
      fail(std::to_string(extensions - good) + " of " + std::to_string(extensions) +
           " extensions did not echo");
    }
    std::printf("OK %lu %lu\n", extensions, bytes);
    return 0;
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
