#include "json_utils.h"
