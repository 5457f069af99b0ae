/* The dashboard's files, packed into the program when it is built.
   Names are language folder, '/', file name ("en/index.html"), compared
   byte for byte. Safe from any number of threads at once. */
#ifndef PELORIN_BUNDLE_H
#define PELORIN_BUNDLE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the lookup diagnostics go: whole blocks of lines, one call per lookup.
   With no sink installed nothing is formatted or written. */
typedef void (*bundle_log_sink)(const char* bytes, size_t length);
void bundle_set_log_sink(bundle_log_sink sink);

/* True when the bundle has an entry of exactly that name. Writes the line
   "name,length" and then every entry's name in quotes, one per line. */
bool bundle_contains(const char* name);

/* The entry's length, with *data pointing at its read-only bytes (never to be
   freed); 0 and a null pointer for a name the bundle lacks. */
size_t bundle_get(const char* name, const unsigned char** data);

/* The content type for a name or any file path, from its extension compared
   without letter case; "application/octet-stream" when there is none or it is
   unknown. A constant of the program. */
const char* bundle_content_type(const char* name);

/* The number of entries (for checks and benchmarks). */
size_t bundle_entry_total(void);

/* The bytes of content the program carries: entries with equal bytes (the same
   file in several language folders) share one copy (for checks). */
size_t bundle_byte_total(void);

#ifdef __cplusplus
}
#endif

#endif
