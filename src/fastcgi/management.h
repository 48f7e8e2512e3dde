// The records a connection brings besides the active request's input:
// management records (request id 0), the records of other requests, and
// the active request's abort.
#pragma once

#include "fastcgi/connection.h"

namespace varnix::fcgi {

// Answers a management record (GET_VALUES, or UNKNOWN_TYPE for any other
// type); r's content is still unread.
void management_record(connection &c, const record &r);

// Reads records until one of the active request's PARAMS or STDIN records
// (its content still unread) or its abort; handles everything else.
bool next_request_record(connection &c, record &r);

}  // namespace varnix::fcgi
