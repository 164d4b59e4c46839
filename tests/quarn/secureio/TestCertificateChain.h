#pragma once
// A small PKI made with the openssl command at test start: a root, an intermediate under it,
// leaves under the intermediate (valid, expired, and one with a 1024-bit RSA key), and an
// unrelated second root. Made once per test program (it costs a few process starts) and
// removed with its directory when the program ends.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quarn/core/CertificateManager.h"
#include "quarn/core/ICertificate.h"
#include "quarn/io/ReaderFactory.h"

namespace quarn::secureio::testing {

class TestCertificateChain {
 public:
  using CertificatePtr = std::shared_ptr<core::ICertificate>;

  // The shared instance; ADD_FAILUREs (and gives null certificates) when openssl fails.
  static const TestCertificateChain& get() {
    static const TestCertificateChain chain;
    return chain;
  }

  CertificatePtr root, intermediate, leaf, expiredLeaf, weakLeaf, otherRoot;
  // PEM files of the above, for tests that read files.
  std::string rootFile, intermediateFile, leafFile;

  TestCertificateChain(const TestCertificateChain&) = delete;
  TestCertificateChain& operator=(const TestCertificateChain&) = delete;
  ~TestCertificateChain() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

 private:
  TestCertificateChain() {
    std::string pattern = ::testing::TempDir();
    if (!pattern.empty() && pattern.back() != '/') pattern.push_back('/');
    pattern += "quarn_pki_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    directory_ = pattern;
    writeConfig();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    run("req -x509 " + ec + " -keyout " + file("root.key") + " -out " + file("root.pem") +
        " -subj /CN=Test\\ Root -days 30 -extensions v3_root");
    run("req -x509 " + ec + " -keyout " + file("other.key") + " -out " + file("other.pem") +
        " -subj /CN=Other\\ Root -days 30 -extensions v3_root");
    issue("intermediate", "/CN=Test\\ Intermediate", ec, "root", "v3_intermediate", "30");
    issue("leaf", "/CN=leaf.test", ec, "intermediate", "v3_leaf", "30");
    issue("expired", "/CN=expired.test", ec, "intermediate", "v3_leaf", "-1");
    issue("weak", "/CN=weak.test", "-newkey rsa:1024 -nodes", "intermediate", "v3_leaf", "30");
    root = load("root.pem");
    otherRoot = load("other.pem");
    intermediate = load("intermediate.pem");
    leaf = load("leaf.pem");
    expiredLeaf = load("expired.pem");
    weakLeaf = load("weak.pem");
    rootFile = file("root.pem");
    intermediateFile = file("intermediate.pem");
    leafFile = file("leaf.pem");
  }

  std::string file(const std::string& name) const { return directory_ + "/" + name; }

  void writeConfig() {
    std::ofstream(file("openssl.cnf")) << R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[v3_root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v3_intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v3_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:leaf.test
)";
  }

  void run(const std::string& arguments) const {
    const std::string command = "openssl " + arguments + " -config " + file("openssl.cnf") + " >" +
                                file("openssl.log") + " 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "failed: " << command;
  }

  // A certificate for a new key, signed by `issuer` with the extensions of `section`; `days` -1
  // makes it expired from the start.
  void issue(const std::string& name, const std::string& subject, const std::string& keyOptions,
             const std::string& issuer, const std::string& section, const std::string& days) {
    run("req -new " + keyOptions + " -keyout " + file(name + ".key") + " -out " +
        file(name + ".csr") + " -subj " + subject);
    const std::string command =
        "openssl x509 -req -in " + file(name + ".csr") + " -CA " + file(issuer + ".pem") +
        " -CAkey " + file(issuer + ".key") + " -set_serial 0x" + std::to_string(++serial_) +
        "1 -days " + days + " -extfile " + file("openssl.cnf") + " -extensions " + section +
        " -out " + file(name + ".pem") + " >" + file("openssl.log") + " 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "failed: " << command;
  }

  CertificatePtr load(const std::string& name) const {
    try {
      return core::CertificateManager::parseCertificateFromReader(
          io::ReaderFactory::createFileReader(file(name)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot load " << name << ": " << e.what();
      return nullptr;
    }
  }

  std::string directory_;
  int serial_ = 0;
};

}  // namespace quarn::secureio::testing
