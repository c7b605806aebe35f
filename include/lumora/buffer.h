// Image buffers with their cache maintenance, and debug-dump requests, served
// by the extension library.
#ifndef LUMORA_BUFFER_H
#define LUMORA_BUFFER_H

#include <cstdint>

#include "lumora/export.h"

// utilImageBufferExtParam describes one image buffer; its fields are the
// extension library's. The caller sets size; utilGetImageBuffer fills in
// virtual_address and fd, among others.
struct utilImageBufferExtParam {
    void* virtual_address;  // the buffer, for the CPU
    uint64_t size;          // bytes asked for
    int32_t fd;             // its memory, for utilBufferAttribute (-1: ordinary memory)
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
// calls hand it a copy of the record. The buffer calls are true on success.
//
// Init and UnInit go with a record, not with the process: Init the record
// before its first utilGetImageBuffer and UnInit that same record after its
// buffer is freed. This library keeps nothing between the calls.
UTIL_API bool utilImageBufferInit(utilImageBufferParam* param);
// The buffer is the extension library's until utilFreeImageBuffer.
UTIL_API bool utilGetImageBuffer(utilImageBufferParam* param);
UTIL_API bool utilFreeImageBuffer(utilImageBufferParam param);
UTIL_API bool utilCacheFlushByRange(utilImageBufferParam param);    // before a device reads what the CPU wrote
UTIL_API bool utilCacheInvalidByRange(utilImageBufferParam param);  // before the CPU reads what a device wrote
UTIL_API bool utilImageBufferUnInit(utilImageBufferParam* param);

// The extension library's result (-1 on a workstation, which has no dumps).
UTIL_API int utilNddDump(utilNddInfo* info);  // info may be null: it is handed on as it is
UTIL_API bool utilIsNddEnable();              // true when dumps are on; never on a workstation

#endif  // LUMORA_BUFFER_H
