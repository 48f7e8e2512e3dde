/* varnix_export.h - how the public headers declare what the library
 * exports: the export mark of every public function and variable, and the
 * int-wide enumerations. */
#ifndef VARNIX_EXPORT_H
#define VARNIX_EXPORT_H

/* Marks a name that leaves the library, which is built with
 * -fvisibility=hidden. A host may define it first (for example empty). */
#ifndef VARNIX_EXPORT
#define VARNIX_EXPORT __attribute__((visibility("default")))
#endif

/* In C++ the enumerations of the public headers take every int value: a C
 * caller may pass numbers they do not name, which must not be undefined
 * behaviour here. */
#ifndef VARNIX_ENUM_INT
#ifdef __cplusplus
#define VARNIX_ENUM_INT : int
#else
#define VARNIX_ENUM_INT
#endif
#endif

#endif
