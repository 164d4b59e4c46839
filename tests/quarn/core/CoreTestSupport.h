#pragma once
// Shared pieces of the key, certificate and token tests: a fixed key and certificate whose
// digests were computed with the openssl command-line tool, and a way to run that tool on files
// in a test directory.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/Base64Util.h"

namespace quarn::core::testing {

// A P-256 public key, and digests of its DER SubjectPublicKeyInfo (`openssl pkey -pubin
// -outform DER | openssl dgst -sha256` / `-sha1`).
inline constexpr char kKnownKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEpT1ClCmOfaXXdkNP8d2BI+wpDAyl\n"
    "o5Tohd0zde2jYy0X9i6Uc6CUQ0FsuaC+dNSMSNuxZlhE7k/YWERWUpzL5Q==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr char kKnownKeySha256[] =
    "0ca6f8c6b344049b77501b56caf264a91093175e52d1b70fa9b1a7aa46a2b4fb";
inline constexpr char kKnownKeySha1[] = "12c19e5bb4dcd79c42673abb5594fc4aacba6683";

// The same key with its curve spelt out (`openssl ec -pubout -param_enc explicit`), as hex DER.
inline constexpr char kKnownKeyExplicitHex[] =
    "3082014b3082010306072a8648ce3d02013081f7020101302c06072a8648ce3d0101022100ffffffff000000010000"
    "00000000000000000000ffffffffffffffffffffffff305b0420ffffffff00000001000000000000000000000000ff"
    "fffffffffffffffffffffc04205ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b0315"
    "00c49d360886e704936a6678e1139d26b7819f7e900441046b17d1f2e12c4247f8bce6e563a440f277037d812deb33"
    "a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5022100ffffff"
    "ff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63255102010103420004a53d4294298e7da5d77643"
    "4ff1dd8123ec290c0ca5a394e885dd3375eda3632d17f62e9473a09443416cb9a0be74d48c48dbb1665844ee4fd858"
    "4456529ccbe5";

// A self-signed CA certificate for that key (`openssl req -x509 -subj "/O=Halvorn GmbH/CN=KAT
// Test" -set_serial 0x0A1B2C3D4E5F`), with `openssl x509 -outform DER | openssl dgst` digests.
inline constexpr char kKnownCertificatePem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBnTCCAUOgAwIBAgIGChssPU5fMAoGCCqGSM49BAMCMCoxFTATBgNVBAoMDEhh\n"
    "bHZvcm4gR21iSDERMA8GA1UEAwwIS0FUIFRlc3QwIBcNMjYxMjE0MDYzOTEwWhgP\n"
    "MjEyNjExMjAwNjM5MTBaMCoxFTATBgNVBAoMDEhhbHZvcm4gR21iSDERMA8GA1UE\n"
    "AwwIS0FUIFRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASlPUKUKY59pdd2\n"
    "Q0/x3YEj7CkMDKWjlOiF3TN17aNjLRf2LpRzoJRDQWy5oL501IxI27FmWETuT9hY\n"
    "RFZSnMvlo1MwUTAdBgNVHQ4EFgQUkp7KVvfKhzvvsmi4fHUTPYFoIHAwHwYDVR0j\n"
    "BBgwFoAUkp7KVvfKhzvvsmi4fHUTPYFoIHAwDwYDVR0TAQH/BAUwAwEB/zAKBggq\n"
    "hkjOPQQDAgNIADBFAiEAvlPJRDRnJX7XzYf9KJYYPImcsZJwxm7w4DmhlLqlF5oC\n"
    "IDIvyqHPwZhvjfTKexGJhIR0FdoOs6jOVpo4pnsAvoJp\n"
    "-----END CERTIFICATE-----\n";
inline constexpr char kKnownCertificateSha1[] = "5ae7b058c35d86a6929d4a2d726d8213e21a798b";
inline constexpr char kKnownCertificateSha256[] =
    "4561828514ad148f58c3fe2b66bda41f85fa99bd64093106cfb28739feaa3e15";

// Keys of other types, which the platform refuses.
inline constexpr char kEd25519KeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEANLn/yBdU2tXjpGtJc8JwkYofOgDrgHVhIuX5Redj0/E=\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr char kRsaKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCfc7Q9/WfqNf6x56qhaKEjHhK1\n"
    "6TTeU72Hb2vmMvp/A5iIs/crFGgymmFp1BQtUUzOkVdR5QXkrYOWwDLsTzX5TNsP\n"
    "Zw6Lk3r46oNmlVgJpg8YwBbxq9NZs5+Rs//BZMKjqbI4NcVuRBnrGSIygIes6tSR\n"
    "822iaTfPjbZhQxCpEQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

inline std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}
inline base::SecureBytes secretOf(const std::string& text) {
  return base::SecureBytes(text.begin(), text.end());
}
inline std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}
// The DER inside a one-block PEM text.
inline std::vector<unsigned char> pemBody(const std::string& pem) {
  const std::size_t start = pem.find('\n') + 1;
  const std::size_t end = pem.find("-----END");
  const base::SecureBytes der = io::Base64Util::decode(pem.substr(start, end - start));
  return std::vector<unsigned char>(der.begin(), der.end());
}

inline std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
template <typename Bytes>
inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs a shell command line (the tests pass only their own fixed arguments and paths of their
// own test directory).
inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return result;
  }
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs openssl and expects success; returns its output.
inline std::string openssl(const std::string& arguments) {
  const CommandResult result = runCommand("openssl " + arguments);
  EXPECT_EQ(result.exitCode, 0) << "openssl " << arguments << "\n" << result.output;
  return result.output;
}

}  // namespace quarn::core::testing
