#include "api_handler.h"
