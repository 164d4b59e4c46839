/*
 * Converts certificate entries to and from Boost.JSON values. The entry reader tolerates malformed
 * elements, the list reader fails only on a value that is not an array, and the writers produce
 * {"certificate": text} objects.
 */
#include "shared/config/CertificateJSON.h"

#include <boost/json/error.hpp>

#include "quarn/logging/Logger.h"
#include "shared/config/ConfigMemberReader.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config {

namespace {

constexpr std::string_view kCertificateKey = "certificate";

}  // namespace

CertificateData tag_invoke(boost::json::value_to_tag<CertificateData>,
                           const boost::json::value& value) {
  CertificateData data;
  // asRecordObject gives null for a value that is not an object, and the entry then stays without
  // text.
  const boost::json::object* object = ConfigMemberReader::asRecordObject(value, "CertificateData");
  if (object != nullptr) ConfigMemberReader::readString(*object, kCertificateKey, data.certificate);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const CertificateData& data) {
  // emplace_object replaces whatever the target held with an empty object, so an entry without
  // text is written as {}.
  boost::json::object& object = target.emplace_object();
  if (data.certificate) object.emplace(kCertificateKey, *data.certificate);
}

boost::system::result<CertificateDataList> CertificateJSON::toCertificateList(
    const boost::json::value& value) {
  // not_array is the only failure. Every element converts, so the list holds exactly one entry per
  // array element.
  if (!value.is_array()) return boost::system::error_code(boost::json::error::not_array);
  const boost::json::array& array = value.get_array();
  CertificateDataList list;
  list.reserve(array.size());
  for (const boost::json::value& element : array) {
    list.push_back(boost::json::value_to<CertificateData>(element));
  }
  return list;
}

void CertificateJSON::readCertificateList(const boost::json::object& object, std::string_view key,
                                          std::optional<CertificateDataList>& member) {
  ConfigMemberReader::read(object, key, member, &CertificateJSON::toCertificateList);
}

boost::json::string CertificateJSON::toBase64String(
    const std::shared_ptr<quarn::core::ICertificate>& certificate) {
  // A null certificate raises here, before any conversion is tried.
  zrb::io::requireNonNull(certificate, kCertificateKey);
  return boost::json::string(zrb::io::QuarnUtil::certificateToBase64(certificate));
}

}  // namespace zrb::config

namespace quarn::core {

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const std::shared_ptr<ICertificate>& certificate) {
  // The text is made before the target is touched, so a null certificate raises while the target
  // still holds its old value.
  boost::json::string text = zrb::config::CertificateJSON::toBase64String(certificate);
  boost::json::object& object = target.emplace_object();
  object.emplace("certificate", std::move(text));
}

}  // namespace quarn::core
