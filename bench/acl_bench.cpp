// Access control lists at the portal's scale: building an ACL from a response with 100 companies
// and 10,000 users, compared in the same run with only parsing that text (target: at most 5 times
// the parse); finding a user among 100 companies after a handshake (target: under 10 us); and an
// access decision over 20 rules (target: under 1 us). The ratio of build to parse is printed after
// the table.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "quarn/core/KeyFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/acl/ACL.h"
#include "shared/acl/UserACL.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLJSON.h"
#include "shared/io/acl/ACLJSONResponse.h"

namespace {

constexpr std::size_t kCompanies = 100;
constexpr std::size_t kUsersPerCompany = 100;
constexpr std::size_t kRulesPerCompany = 8;
constexpr std::size_t kRulesPerUser = 3;
constexpr std::size_t kDecisionRules = 20;

using zrb::acl::PublicKeyPtr;

const std::vector<PublicKeyPtr>& userKeys() {
  static const std::vector<PublicKeyPtr> keys = [] {
    std::vector<PublicKeyPtr> made;
    made.reserve(kCompanies * kUsersPerCompany);
    for (std::size_t i = 0; i < kCompanies * kUsersPerCompany; ++i) {
      made.push_back(quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256)
                         ->getPublicKey());
    }
    return made;
  }();
  return keys;
}

std::string companyName(std::size_t c) {
  char name[32];
  std::snprintf(name, sizeof name, "company-%03zu", c);
  return name;
}

// The portal's indented response text.
const std::string& responseText() {
  static const std::string text = [] {
    boost::json::object acls;
    for (std::size_t c = 0; c < kCompanies; ++c) {
      boost::json::object rules;
      for (std::size_t r = 0; r < kRulesPerCompany; ++r) {
        rules["rule-" + std::to_string(r)] = boost::json::object{
            {"host", "*.c" + std::to_string(c) + "-r" + std::to_string(r) + ".example.com"},
            {"port", boost::json::array{443, 8443, 8000 + r}}};
      }
      boost::json::object access;
      for (std::size_t u = 0; u < kUsersPerCompany; ++u) {
        boost::json::array names;
        for (std::size_t g = 0; g < kRulesPerUser; ++g) {
          names.emplace_back("rule-" + std::to_string((u + g) % kRulesPerCompany));
        }
        access[zrb::io::QuarnUtil::encodePublicKey(userKeys()[c * kUsersPerCompany + u])] =
            std::move(names);
      }
      acls[companyName(c)] =
          boost::json::object{{"rules", std::move(rules)}, {"access", std::move(access)}};
    }
    zrb::io::ACLJSONResponse response;
    response.mainObject()["acls"] = std::move(acls);
    return response.toText();
  }();
  return text;
}

void BM_ParseResponseText(benchmark::State& state) {
  const std::string& text = responseText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(boost::json::parse(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseResponseText)->Unit(benchmark::kMillisecond);

// The retriever's path: read and validate the response document, then build the ACL.
void BM_BuildACLFromResponse(benchmark::State& state) {
  const std::string& text = responseText();
  for (auto _ : state) {
    zrb::io::ACLJSONResponse response;
    response.fromText(text);
    benchmark::DoNotOptimize(response.getACL());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildACLFromResponse)->Unit(benchmark::kMillisecond);

// The platform's share of the build: decoding and normalising the 10,000 user key texts, as
// the reader of "access" does.
void BM_DecodeUserKeys(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const PublicKeyPtr& key : userKeys())
    texts.push_back(zrb::io::QuarnUtil::encodePublicKey(key));
  for (auto _ : state) {
    for (const std::string& text : texts) {
      benchmark::DoNotOptimize(zrb::io::QuarnUtil::normalizePublicKey(
          zrb::io::QuarnUtil::decodePublicKeyWithoutValidityCheck(text)));
    }
  }
}
BENCHMARK(BM_DecodeUserKeys)->Unit(benchmark::kMillisecond);

// The ACL file import and cache load of a response: the text is read twice (see aclFromText).
void BM_ACLFromResponseText(benchmark::State& state) {
  const std::string& text = responseText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrb::io::aclFromText(text));
  }
}
BENCHMARK(BM_ACLFromResponseText)->Unit(benchmark::kMillisecond);

// The cache load of the compact stored form.
void BM_ACLFromStoredText(benchmark::State& state) {
  const std::string stored = [] {
    zrb::io::ACLJSONResponse response;
    response.fromText(responseText());
    return zrb::io::aclToText(response.getACL());
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zrb::io::aclFromText(stored));
  }
}
BENCHMARK(BM_ACLFromStoredText)->Unit(benchmark::kMillisecond);

const std::shared_ptr<zrb::acl::ACL>& bigACL() {
  static const std::shared_ptr<zrb::acl::ACL> acl = [] {
    zrb::io::ACLJSONResponse response;
    response.fromText(responseText());
    return response.getACL();
  }();
  return acl;
}

// After a handshake: the key is a fresh object decoded from the peer's certificate. Arg 0 finds
// the user in the first company, arg 1 in the last one (every company probed), arg 2 not at all.
void BM_FindUserACL(benchmark::State& state) {
  const std::shared_ptr<zrb::acl::ACL>& acl = bigACL();
  const std::size_t index = state.range(0) == 0   ? 7
                            : state.range(0) == 1 ? (kCompanies - 1) * kUsersPerCompany + 7
                                                  : 0;
  const PublicKeyPtr key =
      state.range(0) == 2
          ? quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256)
                ->getPublicKey()
          : zrb::io::QuarnUtil::decodePublicKey(
                zrb::io::QuarnUtil::encodePublicKey(userKeys()[index]));
  for (auto _ : state) {
    benchmark::DoNotOptimize(acl->findUserACL(key));
  }
}
BENCHMARK(BM_FindUserACL)->ArgName("where")->Arg(0)->Arg(1)->Arg(2);

// 20 rules of the usual shapes; arg 0 asks for a target that only the last rule allows, arg 1
// for one that no rule allows (both pass every rule).
void BM_AccessDecision(benchmark::State& state) {
  zrb::acl::AccessRuleList rules;
  for (std::size_t r = 0; r + 1 < kDecisionRules; ++r) {
    switch (r % 4) {
      case 0:
        rules.push_back(quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
            "host" + std::to_string(r) + ".internal.example.com", {443, 8443}));
        break;
      case 1:
        rules.push_back(quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
            "*.zone" + std::to_string(r) + ".example.com", {80, 443}));
        break;
      case 2:
        rules.push_back(quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
            "10." + std::to_string(r) + ".0.0/16", {22}));
        break;
      default:
        rules.push_back(quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
            "fd00:" + std::to_string(r) + "::/32", {0}));
        break;
    }
  }
  rules.push_back(quarn::secureio::CorvathAccessRule::createCorvathAccessRule(
      "target.last.example.com", {3389}));
  const zrb::acl::UserACL user(rules);
  const std::string host = state.range(0) == 0 ? "target.last.example.com" : "nowhere.example.org";
  if (user.isAccessAllowed(host, 3389) != (state.range(0) == 0)) {
    state.SkipWithError("unexpected decision");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(user.isAccessAllowed(host, 3389));
  }
}
BENCHMARK(BM_AccessDecision)->ArgName("allowed_by_last")->Arg(0)->Arg(1);

// Keeps the console table and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  // The ACL has no missing rule names; nothing should log, and nothing may spoil the table.
  quarn::logging::Logger::setStandardErrorEnabled(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto parse = reporter.seconds.find("BM_ParseResponseText");
  const auto build = reporter.seconds.find("BM_BuildACLFromResponse");
  if (parse != reporter.seconds.end() && build != reporter.seconds.end() && parse->second > 0) {
    std::printf("build / parse of the response text: %.2f (target: at most 5)\n",
                build->second / parse->second);
    const auto decode = reporter.seconds.find("BM_DecodeUserKeys");
    if (decode != reporter.seconds.end()) {
      std::printf("of which decoding the user keys: %.2f; the rest / parse: %.2f\n",
                  decode->second / parse->second, (build->second - decode->second) / parse->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
