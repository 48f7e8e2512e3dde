// The check of a host's method table that varnix_run makes, instead of
// serving, when VARNIX_CHECK_TABLE asks for it.
#pragma once

#include "api_handler.h"

namespace varnix {

// Writes on standard output what makes an entry or a version of desc's
// table unreachable (and notes), between a first and a last line that both
// begin "varnix table check: ". Returns 0 when the table has no mistake, 1
// otherwise; a NULL desc is one. The descriptor must be installed as api.
int check_table(const API *desc);

}  // namespace varnix
