/*
 * Converts the company access map to and from the "acls" JSON object. Reading walks each company's
 * "rules" and "access" members through the require helpers, so a missing or mistyped member raises
 * the JSON library's error for the document readers to reword. Writing builds each company on the
 * target object's storage and moves it in. writeACLCompanies serves both the value_from conversion
 * and callers that fill an existing "acls" object.
 */
#include "shared/io/acl/ACLAccessMapJSON.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"
#include "shared/io/acl/ACLJSONReading.h"

namespace zrb::io {
namespace {

// Builds one company's rule map. Each member name becomes a rule name, its "host" must be a string
// and its "port" an array of numbers: {"web": {"host": "h", "port": [80, 443]}} gives rule "web"
// with ports 80 and 443.
acl::RuleMap getRules(const boost::json::object& rules) {
  acl::RuleMap ruleMap;
  for (const boost::json::key_value_pair& member : rules) {
    const boost::json::object& rule = requireObject(member.value());
    std::string host = boost::json::value_to<std::string>(requireMember(rule, kHostKey));
    const boost::json::array& portValues = requireArray(requireMember(rule, kPortKey));
    std::vector<std::uint16_t> ports;
    ports.reserve(portValues.size());
    for (const boost::json::value& port : portValues) {
      // Integers from 0 to 65535 and floating-point numbers equal to one; anything else is the
      // library's "not a number" or "not exact".
      ports.push_back(boost::json::value_to<std::uint16_t>(port));
    }
    ruleMap.insert_or_assign(
        std::string(member.key()),
        quarn::secureio::CorvathAccessRule::createCorvathAccessRule(host, ports));
  }
  return ruleMap;
}

// One entry per "access" member, in member order; the value must be an array of strings, the rule
// names granted to that key.
acl::AccessList readAccessList(const boost::json::object& access) {
  acl::AccessList accessList;
  accessList.reserve(access.size());
  for (const boost::json::key_value_pair& member : access) {
    // User keys only have to be recognisable: the TLS handshake proves that the client holds the
    // key, so the full point check is left out here.
    acl::PublicKeyPtr key =
        QuarnUtil::normalizePublicKey(QuarnUtil::decodePublicKeyWithoutValidityCheck(member.key()));
    accessList.push_back(std::make_shared<acl::ACLKeyRules>(
        key, boost::json::value_to<std::vector<std::string>>(member.value())));
  }
  return accessList;
}

// Every nested container is created on the target's storage, so the moves into the parent keep
// their blocks in the same memory resource instead of being copied.
boost::json::object writeRules(const acl::RuleMap& rules, const boost::json::storage_ptr& storage) {
  boost::json::object rulesObject(storage);
  rulesObject.reserve(rules.size());
  for (const auto& [name, rule] : rules) {
    boost::json::object ruleObject(storage);
    ruleObject[kHostKey] = rule->getHost();
    boost::json::array ports(storage);
    ports.reserve(rule->getPorts().size());
    for (const auto port : rule->getPorts()) {
      // Stored as an unsigned 64-bit integer, which the reader's value_to<std::uint16_t> converts
      // back with its range check.
      ports.emplace_back(static_cast<std::uint64_t>(port));
    }
    ruleObject[kPortKey] = std::move(ports);
    rulesObject[name] = std::move(ruleObject);
  }
  return rulesObject;
}

boost::json::object writeAccessList(const acl::AccessList& accessList,
                                    const boost::json::storage_ptr& storage) {
  boost::json::object access(storage);
  access.reserve(accessList.size());
  for (const std::shared_ptr<acl::ACLKeyRules>& entry : accessList) {
    boost::json::array names(storage);
    names.reserve(entry->getRuleNames().size());
    for (const std::string& name : entry->getRuleNames()) {
      names.emplace_back(name);
    }
    // A later entry with the same key text replaces the earlier member's names, in its place.
    access[QuarnUtil::encodePublicKey(entry->getPublicKey())] = std::move(names);
  }
  return access;
}

}  // namespace

void writeACLCompanies(const acl::ACLAccessMap& accessMap, boost::json::object& acls) {
  const boost::json::storage_ptr& storage = acls.storage();
  for (const auto& [name, company] : accessMap) {
    // A null company is refused before anything of it is written, but companies earlier in the map
    // are already in acls.
    if (!company) {
      throw exception::IllegalArgumentException(
          "invalid ACL access map: company name is empty or company ACL is null");
    }
    boost::json::object companyObject(storage);
    companyObject[kRulesKey] = writeRules(company->getRules(), storage);
    companyObject[kAccessKey] = writeAccessList(company->getAccessList(), storage);
    acls[name] = std::move(companyObject);
  }
}

}  // namespace zrb::io

namespace zrb::acl {

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const ACLAccessMap& accessMap) {
  // emplace_object discards whatever the value held, so the result carries exactly the map's
  // companies.
  boost::json::object& acls = json.emplace_object();
  acls.reserve(accessMap.size());
  io::writeACLCompanies(accessMap, acls);
}

ACLAccessMap tag_invoke(const boost::json::value_to_tag<ACLAccessMap>&,
                        const boost::json::value& json) {
  ACLAccessMap accessMap;
  // The top level and each company must be objects. A company lacking "rules" or "access" fails
  // the whole conversion, and no partial map is returned.
  for (const boost::json::key_value_pair& member : io::requireObject(json)) {
    const boost::json::object& company = io::requireObject(member.value());
    const boost::json::object& rules = io::requireObject(io::requireMember(company, io::kRulesKey));
    const boost::json::object& access =
        io::requireObject(io::requireMember(company, io::kAccessKey));
    accessMap.insert_or_assign(
        std::string(member.key()),
        std::make_shared<CompanyACL>(io::getRules(rules), io::readAccessList(access)));
  }
  return accessMap;
}

}  // namespace zrb::acl
