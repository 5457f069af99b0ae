/* Shared between the generated tables and the bundle functions. */
#ifndef PELORIN_BUNDLE_TABLE_H
#define PELORIN_BUNDLE_TABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct bundle_entry {
    /* Counted in bytes from the start of bundle_blob. */
    size_t offset;
    size_t length;
};

extern const unsigned char bundle_blob[];
extern const size_t bundle_blob_size;
extern const struct bundle_entry bundle_entries[];
extern const size_t bundle_entry_count;
/* Copied by bundle_listing_size, not up to a terminator, so the two must agree. */
extern const char bundle_listing[];
extern const size_t bundle_listing_size;

#ifdef __cplusplus
}
#endif

#endif
