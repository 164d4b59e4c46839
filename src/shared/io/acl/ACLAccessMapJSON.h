#pragma once
// The ACL content "acls" in JSON, shared by the portal's response, the stored form and the
// partial-update form: one member per company, each with "rules" (name -> {"host", "port"}) and
// "access" (Base64 key text -> granted rule names). Conversions for Boost.JSON's value_from and
// value_to; they live in the model's namespace so that argument-dependent lookup finds them.
// Stateless; any thread.
//
// Reading fails with the JSON library's own error (boost::system::system_error with a
// boost::json::error code) for a missing member, a member of the wrong kind or a port that is not
// a number from 0 to 65535; the readers of whole documents turn it into their message. Key texts
// that cannot be decoded raise the platform's exceptions, and a map that breaks the model's rules
// zrb::exception::IllegalArgumentException.

#include <string_view>

#include <boost/json/error.hpp>
#include <boost/json/fwd.hpp>

#include "shared/acl/CompanyACL.h"

namespace zrb::acl {

// The "acls" object: companies and rules in name order, access members in access-list order.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const ACLAccessMap& accessMap);
// The value must be an object. Keys are decoded without the platform's validity check and
// normalised to their named curve.
ACLAccessMap tag_invoke(const boost::json::value_to_tag<ACLAccessMap>&,
                        const boost::json::value& json);

}  // namespace zrb::acl

namespace zrb::io {

// Writes every company of the map into `acls`, replacing members of the same name and keeping the
// others. A null company raises zrb::exception::IllegalArgumentException.
void writeACLCompanies(const acl::ACLAccessMap& accessMap, boost::json::object& acls);

}  // namespace zrb::io
