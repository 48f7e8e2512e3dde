/* varnix.h - everything a host program of libvarnix uses. */
#ifndef VARNIX_H
#define VARNIX_H

#include "tree_element.h"
#include "varnix_error.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "api_version_handler.h"
#include "api_handler.h"
#include "fastcgi.h"
#include "cgi_entry.h"

#endif
