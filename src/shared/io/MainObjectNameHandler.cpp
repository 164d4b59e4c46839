/*
 * A state machine driven by basic_parser's callbacks that records the first key of the top-level
 * object and finds whether that key's value is an object. The state only moves forward:
 * kDocumentStarted at the document's start, kInTopObject at the first brace, kKeyComplete when the
 * key ends, and kNameFound when the next event opens an object. Every other event, and every event
 * out of that order, returns false so the parser stops. The caller then reads getState and
 * getName.
 */
#include "shared/io/MainObjectNameHandler.h"

namespace zrb::io {

bool MainObjectNameHandler::on_document_begin(boost::json::error_code&) {
  if (state == kNothingSeen) {
    state = kDocumentStarted;
  }
  return true;
}

bool MainObjectNameHandler::on_document_end(boost::json::error_code&) { return true; }

bool MainObjectNameHandler::on_object_begin(boost::json::error_code&) {
  if (state == kDocumentStarted) {
    state = kInTopObject;
    return true;
  }
  // Example: in {"trigger": {...}} the key "trigger" leaves kKeyComplete, and this brace moves the
  // state to kNameFound. The false return still stops the parse, since nothing more is needed. For
  // {"trigger": 5}, on_int64 stops the parse with the state left at kKeyComplete.
  if (state == kKeyComplete) {
    state = kNameFound;
  }
  return false;
}

bool MainObjectNameHandler::on_object_end(std::size_t, boost::json::error_code&) { return false; }

bool MainObjectNameHandler::on_array_begin(boost::json::error_code&) { return false; }

bool MainObjectNameHandler::on_array_end(std::size_t, boost::json::error_code&) { return false; }

bool MainObjectNameHandler::on_key_part(boost::json::string_view s, std::size_t,
                                        boost::json::error_code&) {
  if (state != kInTopObject) {
    return false;
  }
  // A key split across input buffers arrives in pieces; they accumulate in name before on_key
  // delivers the last one.
  name.append(s.data(), s.size());
  return true;
}

bool MainObjectNameHandler::on_key(boost::json::string_view s, std::size_t,
                                   boost::json::error_code&) {
  if (state != kInTopObject) {
    return false;
  }
  name.append(s.data(), s.size());
  state = kKeyComplete;
  return true;
}

bool MainObjectNameHandler::on_string_part(boost::json::string_view, std::size_t,
                                           boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_string(boost::json::string_view, std::size_t,
                                      boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_number_part(boost::json::string_view, boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_int64(std::int64_t, boost::json::string_view,
                                     boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_uint64(std::uint64_t, boost::json::string_view,
                                      boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_double(double, boost::json::string_view, boost::json::error_code&) {
  return false;
}

bool MainObjectNameHandler::on_bool(bool, boost::json::error_code&) { return false; }

bool MainObjectNameHandler::on_null(boost::json::error_code&) { return false; }

bool MainObjectNameHandler::on_comment_part(boost::json::string_view, boost::json::error_code&) {
  // Comments are accepted anywhere in the prefix, so they never stop the parse.
  return true;
}

bool MainObjectNameHandler::on_comment(boost::json::string_view, boost::json::error_code&) {
  return true;
}

}  // namespace zrb::io
