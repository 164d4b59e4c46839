// Throughput of the indented printer that writes every signed document, against the JSON
// library's compact serializer on the same value. The value has the shape of a large portal ACL
// response: 10,000 users, each under the Base64 text of a P-256 key, granted rules of their
// company.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>

#include "shared/io/JSONPrinter.h"

namespace {

constexpr int kCompanies = 100;
constexpr int kUsersPerCompany = 100;
constexpr int kRulesPerCompany = 8;
// Base64 of a 91-byte DER SubjectPublicKeyInfo of a P-256 key.
constexpr std::size_t kKeyTextLength = 124;

// Deterministic stand-in for a key text: the fixed DER prefix of P-256 keys, then pseudo-random
// Base64 digits, padded like the real thing.
std::string keyText(std::uint64_t seed) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  while (text.size() < kKeyTextLength - 1) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text.push_back(kAlphabet[state % 64]);
  }
  text.push_back('=');
  return text;
}

boost::json::value makeAclResponse() {
  boost::json::object acls;
  for (int c = 0; c < kCompanies; ++c) {
    boost::json::object rules;
    for (int r = 0; r < kRulesPerCompany; ++r) {
      boost::json::array ports{443, 8443};
      if (r % 3 == 0) ports.emplace_back(80);
      rules["rule-" + std::to_string(r)] = boost::json::object{
          {"host", "host-" + std::to_string(r) + ".company-" + std::to_string(c) + ".example.com"},
          {"port", std::move(ports)}};
    }
    boost::json::object access;
    for (int u = 0; u < kUsersPerCompany; ++u) {
      boost::json::array granted;
      for (int r = u % 3; r < kRulesPerCompany; r += 3) {
        granted.emplace_back("rule-" + std::to_string(r));
      }
      access[keyText(static_cast<std::uint64_t>(c * kUsersPerCompany + u))] = std::move(granted);
    }
    acls["company-" + std::to_string(c)] =
        boost::json::object{{"rules", std::move(rules)}, {"access", std::move(access)}};
  }
  return boost::json::object{
      {"aclResponse",
       boost::json::object{
           {"version", 3u}, {"success", true}, {"message", "OK"}, {"acls", std::move(acls)}}}};
}

const boost::json::value& aclResponse() {
  static const boost::json::value value = makeAclResponse();
  return value;
}

// Discards what it is given, so that the printer alone is measured.
class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Appends to one string whose capacity survives between runs, so that fresh pages (expensive on
// some hosts) do not drown the printer's own cost.
class ReusedStringBuffer : public std::streambuf {
 public:
  std::string text;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    text.append(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
};

// As documents print themselves: into a fresh string stream, then the text out of it.
void BM_PrintPrettyJSON(benchmark::State& state) {
  const boost::json::value& value = aclResponse();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream os;
    std::string indent;
    zrb::io::printPrettyJSON(os, value, indent);
    std::string text = std::move(os).str();
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PrintPrettyJSON)->Unit(benchmark::kMillisecond);

void BM_PrintPrettyJSONToReusedString(benchmark::State& state) {
  const boost::json::value& value = aclResponse();
  ReusedStringBuffer buffer;
  std::ostream os(&buffer);
  std::string indent;
  std::size_t bytes = 0;
  for (auto _ : state) {
    buffer.text.clear();
    zrb::io::printPrettyJSON(os, value, indent);
    bytes += buffer.text.size();
    benchmark::DoNotOptimize(buffer.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PrintPrettyJSONToReusedString)->Unit(benchmark::kMillisecond);

void BM_PrintPrettyJSONToNullStream(benchmark::State& state) {
  const boost::json::value& value = aclResponse();
  std::ostringstream measure;
  std::string indent;
  zrb::io::printPrettyJSON(measure, value, indent);
  const std::size_t size = measure.str().size();
  NullBuffer sink;
  std::ostream os(&sink);
  for (auto _ : state) {
    zrb::io::printPrettyJSON(os, value, indent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}
BENCHMARK(BM_PrintPrettyJSONToNullStream)->Unit(benchmark::kMillisecond);

// The library's compact text, as the stored ACL is written.
void BM_BoostSerialize(benchmark::State& state) {
  const boost::json::value& value = aclResponse();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = boost::json::serialize(value);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BoostSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
