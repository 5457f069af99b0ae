#include "bundle.h"

#include "bundle_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* gperf's generated lookups (C), compiled into this library. */
extern "C" {
struct bundle_name {
    const char* name;
    int entry;
};
const struct bundle_name* bundle_name_lookup(const char* str, size_t len);
struct media_type {
    const char* name;
    const char* type;
};
const struct media_type* media_type_lookup(const char* str, size_t len);
}

static std::atomic<bundle_log_sink> log_sink{nullptr};

extern "C" void bundle_set_log_sink(bundle_log_sink sink) { log_sink.store(sink); }

static const struct bundle_name* find(const char* name) { return bundle_name_lookup(name, std::strlen(name)); }

/* A name holds outside text: control bytes go out as \xNN, so the name line
   stays one line. Returns the bytes written (at most 4 per byte of the name). */
static size_t copy_name(char* out, const char* name, size_t length) {
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7f) {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 0xf];
        } else {
            out[n++] = (char)c;
        }
    }
    return n;
}

extern "C" bool bundle_contains(const char* name) {
    const bool found = find(name) != nullptr;
    bundle_log_sink sink = log_sink.load();
    if (sink) {
        /* The whole block goes out in one piece: the name line, then the listing. */
        const size_t name_length = std::strlen(name);
        char digits[24];
        const int digits_length = std::snprintf(digits, sizeof digits, ",%zu\n", name_length);
        const size_t most = 4 * name_length + (size_t)digits_length + bundle_listing_size;
        char small[8192];
        char* block = most <= sizeof small ? small : static_cast<char*>(std::malloc(most));
        if (block) {
            const size_t written = copy_name(block, name, name_length);
            std::memcpy(block + written, digits, (size_t)digits_length);
            std::memcpy(block + written + (size_t)digits_length, bundle_listing, bundle_listing_size);
            sink(block, written + (size_t)digits_length + bundle_listing_size);
            if (block != small) std::free(block);
        }
    }
    return found;
}

extern "C" size_t bundle_get(const char* name, const unsigned char** data) {
    const struct bundle_name* hit = find(name);
    if (!hit) {
        *data = nullptr;
        return 0;
    }
    const struct bundle_entry* e = &bundle_entries[hit->entry];
    *data = bundle_blob + e->offset;
    return e->length;
}

extern "C" const char* bundle_content_type(const char* name) {
    static const char fallback[] = "application/octet-stream";
    const char* component = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') component = p + 1;
    const char* dot = std::strrchr(component, '.');
    /* No dot, or only a leading one (".profile"), means no extension. */
    if (!dot || dot == component || dot[1] == '\0') return fallback;
    const struct media_type* hit = media_type_lookup(dot + 1, strlen(dot + 1));
    return hit ? hit->type : fallback;
}

extern "C" size_t bundle_entry_total(void) { return bundle_entry_count; }

extern "C" size_t bundle_byte_total(void) { return bundle_blob_size; }
