// One access decision against a user's 20 host-and-port rules, the way the ACL asks them: in
// order, until one matches. The targets are chosen so that every rule is tried (no match, or a
// match by the last rule), which is the slowest decision. Target: under 1 microsecond.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/secureio/CorvathAccessRule.h"

namespace {

using quarn::secureio::CorvathAccessRule;

constexpr int kRuleCount = 20;

// A realistic mix: names, wildcards, address literals and ranges of both families, port lists.
std::vector<std::shared_ptr<CorvathAccessRule>> makeRules(const std::string& last) {
  const std::vector<std::string> hosts = {
      "intranet.corp.example", "*.svc.example",     "10.20.0.0/16",      "fd00:1234::/32",
      "db1.corp.example",      "192.168.10.7",      "*.build.example",   "2001:db8::10",
      "git.corp.example",      "172.16.0.0/12",     "wiki.corp.example", "*.ci.example",
      "fd00:abcd::/48",        "mail.corp.example", "198.51.100.0/24",   "jira.corp.example",
      "*.mon.example",         "203.0.113.5",       "ldap.corp.example"};
  std::vector<std::shared_ptr<CorvathAccessRule>> rules;
  for (const auto& host : hosts) {
    rules.push_back(CorvathAccessRule::createCorvathAccessRule(host, {22, 80, 443, 8080}));
  }
  rules.push_back(CorvathAccessRule::createCorvathAccessRule(last, {443}));
  return rules;
}

bool isAccessAllowed(const std::vector<std::shared_ptr<CorvathAccessRule>>& rules,
                     const std::string& host, std::uint16_t port) {
  for (const auto& rule : rules) {
    if (rule->match(host, port)) return true;
  }
  return false;
}

void runDecision(benchmark::State& state, const std::string& lastRule, const std::string& target,
                 std::uint16_t port, bool expected) {
  const auto rules = makeRules(lastRule);
  if (static_cast<int>(rules.size()) != kRuleCount ||
      isAccessAllowed(rules, target, port) != expected) {
    state.SkipWithError("the benchmark's rules do not decide as intended");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(isAccessAllowed(rules, target, port));
  }
  state.counters["decisions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Every port matches, so every host pattern is compared.
void BM_NameMatchedByLastRule(benchmark::State& state) {
  runDecision(state, "*.apps.example", "Portal.Apps.Example.", 443, true);
}
BENCHMARK(BM_NameMatchedByLastRule);

void BM_NameRefused(benchmark::State& state) {
  runDecision(state, "*.apps.example", "unknown.host.example", 443, false);
}
BENCHMARK(BM_NameRefused);

void BM_IPv4MatchedByLastRule(benchmark::State& state) {
  runDecision(state, "100.64.0.0/10", "100.100.1.2", 443, true);
}
BENCHMARK(BM_IPv4MatchedByLastRule);

void BM_IPv6Refused(benchmark::State& state) {
  runDecision(state, "100.64.0.0/10", "2001:db8:ffff::1", 443, false);
}
BENCHMARK(BM_IPv6Refused);

// Most rules refuse on the port alone.
void BM_PortRefused(benchmark::State& state) {
  runDecision(state, "*.apps.example", "portal.apps.example", 9999, false);
}
BENCHMARK(BM_PortRefused);

}  // namespace

BENCHMARK_MAIN();
