/*
 * Forwards one inference call, passing the address of its own copy of info.
 */
#include "tarsi_floor.h"

#include "platform/extension.h"

int floorInference(void* runtime, utilTarsiInfo info) {
    return utilTarsiExt7_x::TarsiRuntime_inference(runtime,
                                                   reinterpret_cast<utilTarsiExt7_x::utilExtTarsiInfo*>(&info));
}
