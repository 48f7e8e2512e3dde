#include "cgi_entry.h"
