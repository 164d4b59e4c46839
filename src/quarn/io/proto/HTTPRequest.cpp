/*
 * Builds a request either from a URL, whose path becomes the target, or from a received target,
 * which leaves the URL null.
 */
#include "quarn/io/proto/HTTPRequest.h"

namespace quarn::io::proto {

HTTPRequest::HTTPRequest(std::string method, std::shared_ptr<IURL> url)
    : method_(std::move(method)), url_(std::move(url)), target_(url_->getPath()) {}

HTTPRequest::HTTPRequest(std::string method, std::string target)
    : method_(std::move(method)), target_(std::move(target)) {}

}  // namespace quarn::io::proto
