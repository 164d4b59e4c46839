/*
 * Resolves a host name synchronously through an Asio TCP resolver built on the given context's
 * Asio I/O context, and turns the results into distinct address texts in resolver order. Bad
 * arguments and resolver failures surface as exceptions rather than as an empty list.
 */
#include "quarn/io/net/DNSUtil.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/AsioIOContext.h"

namespace quarn::io {

std::vector<std::string> DNSUtil::lookup(const std::shared_ptr<IIOContext>& context,
                                         const std::string& host, bool ipv4Only) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (host.empty()) throw quarn::exception::IllegalArgumentException("host name cannot be empty");
  using boost::asio::ip::tcp;
  tcp::resolver resolver(asioContextOf(*context).getAsioContext());
  boost::system::error_code error;
  // No address_configured flag: loopback names must resolve on hosts without other addresses.
  const auto flags = tcp::resolver::flags();
  // No service name is given, so each result's endpoint carries only an address worth reading;
  // with ipv4Only the query itself is limited to the v4 protocol.
  const auto results = ipv4Only ? resolver.resolve(tcp::v4(), host, "", flags, error)
                                : resolver.resolve(host, "", flags, error);
  if (error) {
    throw quarn::exception::IOException("Cannot resolve host '" + host + "': " + error.message());
  }
  std::vector<std::string> addresses;
  for (const auto& entry : results) {
    auto address = entry.endpoint().address();
    // A second filter drops any non-IPv4 address the resolver still returns for an IPv4-only
    // query.
    if (ipv4Only && !address.is_v4()) continue;
    std::string text = address.to_string();
    // A linear search keeps the first occurrence of each text, so resolver order survives and a
    // repeated address yields one entry.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  return addresses;
}

}  // namespace quarn::io
