// The extension stand-in's top-level entry points: image buffers of real
// memory, zero-filled and 64-byte aligned, whose cache maintenance has
// nothing to do, and debug dumps, which are disabled on a workstation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/extension.h"
#include "recording.h"

namespace {

constexpr size_t kImageBufferAlignment = 64;

// ImageBuffers holds every buffer handed out, by address, with its size.
class ImageBuffers {
public:
    void* allocate(uint64_t size) {
        if (size == 0 || size > SIZE_MAX - kImageBufferAlignment) return nullptr;
        const size_t rounded = (size + kImageBufferAlignment - 1) / kImageBufferAlignment * kImageBufferAlignment;
        void* address = aligned_alloc(kImageBufferAlignment, rounded);
        if (!address) return nullptr;
        memset(address, 0, rounded);
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.emplace(address, size);
        return address;
    }

    bool release(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = buffers_.find(address);
        if (found == buffers_.end()) return false;
        free(found->first);
        buffers_.erase(found);
        return true;
    }

    bool owns(void* address) {
        std::lock_guard<std::mutex> guard(lock_);
        return buffers_.count(address) == 1;
    }

private:
    std::mutex lock_;
    std::map<void*, uint64_t> buffers_;
};

ImageBuffers& imageBuffers() {
    static ImageBuffers* buffers = new ImageBuffers;
    return *buffers;
}

// Setting the facility up and taking it down need nothing on a workstation.
struct Accept {
    template <typename... Arguments>
    static int run(int, Arguments&...) {
        return 1;
    }
};

// GetImageBuffer allocates param->size bytes, zero-filled and 64-byte
// aligned, and stores their address in the caller's record.
struct GetImageBuffer {
    static int run(int, utilImageBufferExtParam* param) {
        if (!param) return 0;
        void* address = imageBuffers().allocate(param->size);
        if (!address) return 0;
        param->virtual_address = address;
        param->handle = address;
        param->fd = -1;
        param->offset = 0;
        param->length = param->size;
        return 1;
    }
};

struct FreeImageBuffer {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().release(param.virtual_address); }
};

// There is no cache to maintain: a range over a buffer handed out is done.
struct MaintainCache {
    static int run(int, utilImageBufferExtParam& param) { return imageBuffers().owns(param.virtual_address); }
};

// Debug dumps are disabled on a workstation.
struct NddDisabled {
    static int run(int) { return 0; }
};

}  // namespace

bool utilImageBufferExtInit(utilImageBufferExtParam* param) {
    return lumora_platform2::enter<Accept>(0, "utilImageBufferExtInit", param) != 0;
}

bool utilGetImageBufferExt(utilImageBufferExtParam* param) {
    return lumora_platform2::enter<GetImageBuffer>(0, "utilGetImageBufferExt", param) != 0;
}

bool utilFreeImageBufferExt(utilImageBufferExtParam param) {
    return lumora_platform2::enter<FreeImageBuffer>(0, "utilFreeImageBufferExt", param) != 0;
}

bool utilCacheFlushByRangeExt(utilImageBufferExtParam param) {
    return lumora_platform2::enter<MaintainCache>(0, "utilCacheFlushByRangeExt", param) != 0;
}

bool utilCacheInvalidByRangeExt(utilImageBufferExtParam param) {
    return lumora_platform2::enter<MaintainCache>(0, "utilCacheInvalidByRangeExt", param) != 0;
}

bool utilImageBufferUnInitExt(utilImageBufferExtParam* param) {
    return lumora_platform2::enter<Accept>(0, "utilImageBufferUnInitExt", param) != 0;
}

int utilExtNddDump(utilNddExtInfo* info) {
    return lumora_platform2::enter<lumora_platform2::Unavailable>(0, "utilExtNddDump", info);
}

bool utilExtIsNddEnable() { return lumora_platform2::enter<NddDisabled>(0, "utilExtIsNddEnable") != 0; }
