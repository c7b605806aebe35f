// Image buffers with their cache maintenance, and debug-dump requests, served
// by the extension library.
#ifndef LUMORA_BUFFER_H
#define LUMORA_BUFFER_H

#include <cstdint>

#include "lumora/export.h"

// utilImageBufferExtParam describes one image buffer; its fields are the
// extension library's.
struct utilImageBufferExtParam {
    void* virtual_address;
    uint64_t size;
    int32_t fd;
    uint32_t usage;
    uint64_t offset;
    uint64_t length;
    uint32_t format;
    uint32_t reserved;
    void* handle;
    void* ext;
};
typedef utilImageBufferExtParam utilImageBufferParam;

// utilNddExtInfo is one debug-dump request.
struct utilNddExtInfo {
    const char* path;
    const char* tag;
    int32_t kind;
    uint32_t flags;
    const void* data;
    uint64_t size;
};
typedef utilNddExtInfo utilNddInfo;

static_assert(sizeof(utilImageBufferExtParam) == 64, "image buffer record layout");

// Each call forwards to the extension library and hands its result back
// unchanged; nothing is checked or logged here. The pointer calls hand on the
// caller's own record, so what the extension library stores there (the
// buffer that utilGetImageBuffer obtains) reaches the caller. The by-value
// calls hand it a copy of the record.
UTIL_API bool utilImageBufferInit(utilImageBufferParam* param);
UTIL_API bool utilGetImageBuffer(utilImageBufferParam* param);
UTIL_API bool utilFreeImageBuffer(utilImageBufferParam param);
UTIL_API bool utilCacheFlushByRange(utilImageBufferParam param);
UTIL_API bool utilCacheInvalidByRange(utilImageBufferParam param);
UTIL_API bool utilImageBufferUnInit(utilImageBufferParam* param);

UTIL_API int utilNddDump(utilNddInfo* info);  // info may be null: it is handed on as it is
UTIL_API bool utilIsNddEnable();

#endif  // LUMORA_BUFFER_H
