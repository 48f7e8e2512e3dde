#include "jsonutils_helpers.h"
