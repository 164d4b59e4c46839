/*
 * Builds a Beast message from an HTTP object and serializes it to bytes. serialize sets the start
 * line, always HTTP/1.1, and for a request also the Host header and any extra headers. write then
 * copies the object's headers and body, and prepare_payload adds the framing header for the body.
 */
#include "quarn/io/proto/HTTPSerializer.h"

#include <boost/beast/http/vector_body.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/BeastSerialization.h"

namespace quarn::io::proto {

namespace http = boost::beast::http;

namespace {

using Body = http::vector_body<unsigned char, base::SafeByteAllocator<unsigned char>>;

template <bool isRequest>
base::SecureBytes write(http::message<isRequest, Body>& message, const IHTTPBase& object) {
  for (const auto& header : object.getHeaders()) {
    // Each value of a multi-valued header becomes its own field line, kept in the object's order.
    for (const auto& value : header.getValues()) message.insert(header.getName(), value);
  }
  message.body().assign(object.getBody().begin(), object.getBody().end());
  message.prepare_payload();

  return serializeBeastMessage(message, object.getBody().size() + 512);
}

}  // namespace

std::string HTTPSerializer::hostHeaderValue(const IURL& url) {
  std::string host = url.getHost();
  // URL hosts carry no brackets, so a colon marks an IPv6 literal. For example, "::1" becomes
  // "[::1]".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::uint16_t standard = url.isSecure() ? 443 : 80;
  // For example, https on 8443 gives "host:8443", while https on 443 or http on 80 gives the bare
  // host.
  if (url.getPort() != standard) host += ":" + std::to_string(url.getPort());
  return host;
}

base::SecureBytes HTTPSerializer::serialize(const IHTTPResponse& response) {
  http::response<Body> message;
  message.version(11);
  message.result(response.getStatusCode());
  message.reason(response.getReasonPhrase());
  return write(message, response);
}

base::SecureBytes HTTPSerializer::serialize(const IHTTPRequest& request,
                                            const std::vector<HTTPHeader>& extraHeaders) {
  // A received request has a null URL, so it cannot be sent back out.
  if (request.getURL() == nullptr) {
    throw exception::IllegalArgumentException("Only a request with a URL can be sent");
  }
  http::request<Body> message;
  message.version(11);
  message.method_string(request.getMethod());
  message.target(request.getTarget());
  // Host comes from the URL and is set before the extra headers.
  message.set(http::field::host, hostHeaderValue(*request.getURL()));
  for (const auto& header : extraHeaders) {
    for (const auto& value : header.getValues()) message.insert(header.getName(), value);
  }
  return write(message, request);
}

}  // namespace quarn::io::proto
