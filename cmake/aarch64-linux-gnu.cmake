# Cross-build for 64-bit Arm Linux with Debian's cross toolchain; tests run
# under qemu-user with the target's libraries as its root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian's cross compilers already look in this root; it is not passed as
# --sysroot, which they are not configured for.
set(LUMORA_TARGET_ROOT /usr/aarch64-linux-gnu CACHE PATH "Root of the target's libraries")
# A root of further target libraries, unpacked rather than installed
# (scripts/aarch64-target-libs.sh): libpng, libjpeg and zlib for the
# examples' image reader, and XNNPACK, Arm NN and flatbuffers for the
# workstation runtime.
set(LUMORA_TARGET_EXTRA_ROOT "" CACHE PATH "Root of further target libraries, if any")
set(CMAKE_FIND_ROOT_PATH ${LUMORA_TARGET_ROOT})
if(LUMORA_TARGET_EXTRA_ROOT AND EXISTS ${LUMORA_TARGET_EXTRA_ROOT})
  list(APPEND CMAKE_FIND_ROOT_PATH ${LUMORA_TARGET_EXTRA_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${LUMORA_TARGET_ROOT})
