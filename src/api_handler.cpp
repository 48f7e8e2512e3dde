// The request handler: HTTP intake, the JSON stage, version negotiation,
// dispatch and the JSON answer.
#include "api_handler.h"

API *api = nullptr;

void api_handler_set_api(API *descriptor) { api = descriptor; }
