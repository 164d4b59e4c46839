#pragma once
// A certificate's subject or issuer name. Immutable.

#include <string>
#include <vector>

namespace quarn::core {

class IDistinguishedName {
 public:
  virtual ~IDistinguishedName() = default;
  // The values of one attribute by its short name ("CN", "O", "OU", "C", ...), in name order;
  // empty when the name has no such attribute.
  virtual std::vector<std::string> getAttributeValues(const std::string& attribute) const = 0;
  // One-line form, RFC 2253 style ("CN=ZRB Server,O=Halvorn GmbH").
  virtual std::string toString() const = 0;
};

}  // namespace quarn::core
