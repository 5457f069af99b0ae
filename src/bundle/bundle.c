/*
 * Answers lookups by name: gperf's functions turn a name into an entry number or a content type,
 * and the entry number selects a range of bundle_blob. Callers get pointers to constant data,
 * never copies. The only changeable state is the log sink, an atomic pointer that bundle_contains
 * reads on each call.
 */
#include "bundle.h"

#include "bundle_table.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* gperf's generated lookups, compiled into this library. */
struct bundle_name {
    const char* name;
    /* Index into bundle_entries, used by bundle_get without a range check, so both tables must be
       generated together. */
    int entry;
};
const struct bundle_name* bundle_name_lookup(register const char* str, register size_t len);
struct media_type {
    const char* name;
    const char* type;
};
const struct media_type* media_type_lookup(register const char* str, register size_t len);

static _Atomic(bundle_log_sink) log_sink = NULL;

void bundle_set_log_sink(bundle_log_sink sink) { atomic_store(&log_sink, sink); }

static const struct bundle_name* find(const char* name) {
    return bundle_name_lookup(name, strlen(name));
}

bool bundle_contains(const char* name) {
    const bool found = find(name) != NULL;
    /* Loaded once, so the test and the call use the same pointer even if another thread swaps the
       sink meanwhile. */
    bundle_log_sink sink = atomic_load(&log_sink);
    if (sink) {
        /* The whole block goes out in one piece: the name line, then the listing. */
        const size_t name_length = strlen(name);
        char digits[24];
        const int digits_length = snprintf(digits, sizeof digits, ",%zu\n", name_length);
        const size_t total = name_length + (size_t)digits_length + bundle_listing_size;
        char small[8192];
        char* block = total <= sizeof small ? small : malloc(total);
        /* When malloc fails only the log block is skipped; the answer still stands. */
        if (block) {
            memcpy(block, name, name_length);
            memcpy(block + name_length, digits, (size_t)digits_length);
            memcpy(block + name_length + (size_t)digits_length, bundle_listing, bundle_listing_size);
            sink(block, total);
            if (block != small) free(block);
        }
    }
    return found;
}

size_t bundle_get(const char* name, const unsigned char** data) {
    const struct bundle_name* hit = find(name);
    if (!hit) {
        *data = NULL;
        return 0;
    }
    const struct bundle_entry* e = &bundle_entries[hit->entry];
    *data = bundle_blob + e->offset;
    return e->length;
}

const char* bundle_content_type(const char* name) {
    static const char fallback[] = "application/octet-stream";
    const char* component = name;
    /* Stops at the last separator of either kind, so a folder's dot is not taken for an extension:
       "v1.2/readme" leaves "readme". */
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') component = p + 1;
    const char* dot = strrchr(component, '.');
    /* No dot, or only a leading one (".profile"), means no extension. */
    if (!dot || dot == component || dot[1] == '\0') return fallback;
    const struct media_type* hit = media_type_lookup(dot + 1, strlen(dot + 1));
    return hit ? hit->type : fallback;
}

size_t bundle_entry_total(void) { return bundle_entry_count; }
