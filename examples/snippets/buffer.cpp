// The image buffer and debug dump snippet of docs/using.md.
#include "snippets.h"

#include "lumora/buffer.h"

// fillFrame() fills an image buffer for one width x height frame of 12 bits
// a pixel: true when it could.
bool fillFrame(int width, int height) {
    utilImageBufferParam buffer{};                     // Init, Get, Free and UnInit on one record
    if (!utilImageBufferInit(&buffer)) return false;  // true is success, for every buffer call
    buffer.size = width * height * 3 / 2;
    const bool filled = utilGetImageBuffer(&buffer);  // fills in buffer.virtual_address and buffer.fd
    if (filled) {
        fill(buffer.virtual_address, buffer.size);
        utilCacheFlushByRange(buffer);                 // before a device reads what the CPU wrote
        utilFreeImageBuffer(buffer);
    }
    utilImageBufferUnInit(&buffer);
    return filled;
}

// dumpFrame() asks for a debug dump of size bytes, where dumps are on.
int dumpFrame(const void* bytes, uint64_t size) {
    if (!utilIsNddEnable()) return 0;  // off: on a workstation, always
    utilNddInfo dump{};
    dump.tag = "myAlgo";
    dump.data = bytes;
    dump.size = size;
    return utilNddDump(&dump);  // the extension library's result
}
