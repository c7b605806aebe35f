# The host runtime module's engines and the schema code, by plain find calls,
# so that a cross build takes the target's headers and libraries from its
# find root and flatc from this machine. Sets
#   LUMORA_FLATBUFFERS_FOUND  flatc and the headers: enough to write and
#                             verify models
#   LUMORA_XNNPACK_FOUND      XNNPACK and pthreadpool: the fast engine
#   LUMORA_ARMNN_FOUND        Arm NN and its TensorFlow Lite parser: the
#                             engine of the operators XNNPACK lacks
# The module is built where flatbuffers and at least one engine are found.
find_program(LUMORA_FLATC flatc)
find_path(LUMORA_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h)
find_path(LUMORA_XNNPACK_INCLUDE_DIR xnnpack.h)
find_path(LUMORA_PTHREADPOOL_INCLUDE_DIR pthreadpool.h)
find_library(LUMORA_XNNPACK_LIBRARY XNNPACK)
find_library(LUMORA_PTHREADPOOL_LIBRARY pthreadpool)
find_path(LUMORA_ARMNN_INCLUDE_DIR armnn/ArmNN.hpp)
find_path(LUMORA_ARMNN_TFLITE_INCLUDE_DIR armnnTfLiteParser/ITfLiteParser.hpp)
find_library(LUMORA_ARMNN_LIBRARY armnn)
find_library(LUMORA_ARMNN_TFLITE_LIBRARY armnnTfLiteParser)
mark_as_advanced(LUMORA_FLATC LUMORA_FLATBUFFERS_INCLUDE_DIR LUMORA_XNNPACK_INCLUDE_DIR
  LUMORA_PTHREADPOOL_INCLUDE_DIR LUMORA_XNNPACK_LIBRARY LUMORA_PTHREADPOOL_LIBRARY LUMORA_ARMNN_INCLUDE_DIR
  LUMORA_ARMNN_TFLITE_INCLUDE_DIR LUMORA_ARMNN_LIBRARY LUMORA_ARMNN_TFLITE_LIBRARY)

set(LUMORA_FLATBUFFERS_PACKAGES "flatbuffers-compiler libflatbuffers-dev")
set(LUMORA_XNNPACK_PACKAGES "libxnnpack-dev libpthreadpool-dev")
set(LUMORA_ARMNN_PACKAGES "libarmnn-dev libarmnntfliteparser-dev libarmnn-cpuref-backend22")
set(LUMORA_TFLITE_PACKAGES "${LUMORA_FLATBUFFERS_PACKAGES} ${LUMORA_XNNPACK_PACKAGES} ${LUMORA_ARMNN_PACKAGES}")
set(LUMORA_FLATBUFFERS_FOUND OFF)
set(LUMORA_XNNPACK_FOUND OFF)
set(LUMORA_ARMNN_FOUND OFF)
if(LUMORA_FLATC AND LUMORA_FLATBUFFERS_INCLUDE_DIR)
  set(LUMORA_FLATBUFFERS_FOUND ON)
  if(LUMORA_XNNPACK_INCLUDE_DIR AND LUMORA_PTHREADPOOL_INCLUDE_DIR AND LUMORA_XNNPACK_LIBRARY
     AND LUMORA_PTHREADPOOL_LIBRARY)
    set(LUMORA_XNNPACK_FOUND ON)
  endif()
  if(LUMORA_ARMNN_INCLUDE_DIR AND LUMORA_ARMNN_TFLITE_INCLUDE_DIR AND LUMORA_ARMNN_LIBRARY
     AND LUMORA_ARMNN_TFLITE_LIBRARY)
    set(LUMORA_ARMNN_FOUND ON)
  endif()
endif()
if(NOT LUMORA_XNNPACK_FOUND AND NOT LUMORA_ARMNN_FOUND)
  message(STATUS "Neither XNNPACK nor Arm NN found with flatbuffers: TensorFlow Lite networks are refused on this "
    "build (Debian: ${LUMORA_TFLITE_PACKAGES})")
endif()
