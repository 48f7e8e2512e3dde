#include "api_version_handler.h"
