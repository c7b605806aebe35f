// Image buffers, cache maintenance and debug dumps: each call is one
// forwarded call into the extension library, its result handed back.
#include "lumora/buffer.h"

#include "platform/extension.h"

bool utilImageBufferInit(utilImageBufferParam* param) { return utilImageBufferExtInit(param); }

bool utilGetImageBuffer(utilImageBufferParam* param) { return utilGetImageBufferExt(param); }

// The by-value calls pass the extension library a copy of their own, so
// nothing it does to its argument reaches the caller's record.
bool utilFreeImageBuffer(utilImageBufferParam param) { return utilFreeImageBufferExt(param); }

bool utilCacheFlushByRange(utilImageBufferParam param) { return utilCacheFlushByRangeExt(param); }

bool utilCacheInvalidByRange(utilImageBufferParam param) { return utilCacheInvalidByRangeExt(param); }

bool utilImageBufferUnInit(utilImageBufferParam* param) { return utilImageBufferUnInitExt(param); }

int utilNddDump(utilNddInfo* info) { return utilExtNddDump(info); }

bool utilIsNddEnable() { return utilExtIsNddEnable(); }
