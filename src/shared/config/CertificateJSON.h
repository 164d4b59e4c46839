#pragma once
// JSON conversions of certificate entries: the lenient reader of one entry of a certificate list
// ({"certificate": text}), the reader of a whole list, and the writers of raw entries and of
// loaded certificates. A loaded certificate is written as {"certificate": Base64 of its
// encoding}; a null one raises zrb::exception::IllegalArgumentException.
//
// Stateless; any thread.

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/result.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "quarn/core/ICertificate.h"
#include "shared/config/CertificateData.h"

namespace zrb::config {

// One list element; never fails: an element that is no object logs an error and gives an entry
// without text, a "certificate" that is no string logs a warning.
CertificateData tag_invoke(boost::json::value_to_tag<CertificateData>,
                           const boost::json::value& value);
// {"certificate": text}, or {} for an entry without text.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const CertificateData& data);

class CertificateJSON {
 public:
  CertificateJSON() = delete;

  // An array of entries, each read by the entry reader (so the list keeps the array's length and
  // order); a value that is no array fails.
  static boost::system::result<CertificateDataList> toCertificateList(
      const boost::json::value& value);
  static void readCertificateList(const boost::json::object& object, std::string_view key,
                                  std::optional<CertificateDataList>& member);
  // The bare JSON string form of a certificate: Base64 of its encoding.
  static boost::json::string toBase64String(
      const std::shared_ptr<quarn::core::ICertificate>& certificate);
};

}  // namespace zrb::config

namespace quarn::core {

// Found by argument-dependent lookup through the pointee's namespace.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const std::shared_ptr<ICertificate>& certificate);

}  // namespace quarn::core
