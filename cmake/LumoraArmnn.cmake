# Arm NN with its TensorFlow Lite parser, and flatbuffers, for the host
# runtime module. Plain find calls, so that a cross build takes the target's
# headers and libraries from its find root and flatc from this machine.
# Sets LUMORA_FLATBUFFERS_FOUND (flatc and the headers: enough to write and
# verify models) and LUMORA_ARMNN_FOUND (also Arm NN and its parser: enough
# to run them).
find_program(LUMORA_FLATC flatc)
find_path(LUMORA_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h)
find_path(LUMORA_ARMNN_INCLUDE_DIR armnn/ArmNN.hpp)
find_path(LUMORA_ARMNN_TFLITE_INCLUDE_DIR armnnTfLiteParser/ITfLiteParser.hpp)
find_library(LUMORA_ARMNN_LIBRARY armnn)
find_library(LUMORA_ARMNN_TFLITE_LIBRARY armnnTfLiteParser)
mark_as_advanced(LUMORA_FLATC LUMORA_FLATBUFFERS_INCLUDE_DIR LUMORA_ARMNN_INCLUDE_DIR
  LUMORA_ARMNN_TFLITE_INCLUDE_DIR LUMORA_ARMNN_LIBRARY LUMORA_ARMNN_TFLITE_LIBRARY)

set(LUMORA_ARMNN_PACKAGES "libarmnn-dev libarmnntfliteparser-dev libarmnn-cpuref-backend22 flatbuffers-compiler libflatbuffers-dev")
set(LUMORA_FLATBUFFERS_FOUND OFF)
set(LUMORA_ARMNN_FOUND OFF)
if(LUMORA_FLATC AND LUMORA_FLATBUFFERS_INCLUDE_DIR)
  set(LUMORA_FLATBUFFERS_FOUND ON)
  if(LUMORA_ARMNN_INCLUDE_DIR AND LUMORA_ARMNN_TFLITE_INCLUDE_DIR AND LUMORA_ARMNN_LIBRARY
     AND LUMORA_ARMNN_TFLITE_LIBRARY)
    set(LUMORA_ARMNN_FOUND ON)
  endif()
endif()
if(NOT LUMORA_ARMNN_FOUND)
  message(STATUS "Arm NN or flatbuffers not found: TensorFlow Lite networks are refused on this build "
    "(Debian: ${LUMORA_ARMNN_PACKAGES})")
endif()
