# The optional parts, each with a switch LUMORA_WITH_<part> of three values:
# AUTO builds the part where its packages are found and says why not
# elsewhere, ON fails the configure without them, OFF leaves the part out
# and looks for nothing. The switches take the place of
# CMAKE_DISABLE_FIND_PACKAGE_<Name>, which plain find calls do not read.
#   TFLITE   flatbuffers: the schema code that writes and verifies models,
#            and the host runtime module where an engine is found too
#   XNNPACK  XNNPACK and pthreadpool: the module's fast engine
#   ARMNN    Arm NN and its TensorFlow Lite parser: the engine of the
#            operators XNNPACK lacks
#   ONEDNN   oneDNN, on x86_64 alone and beside XNNPACK: the engine of float
#            networks where its kernels are the faster (a workstation's;
#            phones run XNNPACK)
#   IMAGES   libpng and libjpeg: the demonstration's image reader and writer,
#            the demonstration and the image tests
#   REFERENCE  Node.js 20, LiteRT.js and the camera networks from npm and a
#            photo from Debian (scripts/reference-downloads.sh fetches them
#            into build/): the tests that hold the runtime module to
#            TensorFlow Lite's own runtime; the networks among them with
#            IMAGES too
# The engines and the schema are found by plain find calls, so that a cross
# build takes the target's headers and libraries from its find root and
# flatc from this machine. Each part sets LUMORA_<part>_FOUND.

set(LUMORA_FLATBUFFERS_PACKAGES "flatbuffers-compiler libflatbuffers-dev")
set(LUMORA_XNNPACK_PACKAGES "libxnnpack-dev libpthreadpool-dev")
set(LUMORA_ARMNN_PACKAGES "libarmnn-dev libarmnntfliteparser-dev libarmnn-cpuref-backend22")
set(LUMORA_ONEDNN_PACKAGES "libdnnl-dev")
set(LUMORA_TFLITE_PACKAGES
  "${LUMORA_FLATBUFFERS_PACKAGES} ${LUMORA_XNNPACK_PACKAGES} ${LUMORA_ARMNN_PACKAGES} ${LUMORA_ONEDNN_PACKAGES}")
set(LUMORA_IMAGES_PACKAGES "libpng-dev libjpeg-dev")

# lumora_part_switch(<part> <what it builds>) declares LUMORA_WITH_<part> and
# sets LUMORA_<part>_WANTED to AUTO, ON or OFF.
function(lumora_part_switch part what)
  set(LUMORA_WITH_${part} AUTO CACHE STRING "${what}: AUTO (where found), ON (required) or OFF")
  set_property(CACHE LUMORA_WITH_${part} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${LUMORA_WITH_${part}}" value)
  if(value STREQUAL "AUTO")
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(value ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(value OFF)
  else()
    message(FATAL_ERROR "LUMORA_WITH_${part} is ${LUMORA_WITH_${part}}: it takes AUTO, ON or OFF")
  endif()
  set(LUMORA_${part}_WANTED ${value} PARENT_SCOPE)
endfunction()

# lumora_part_found(<part> <what is missing> <what goes> <remedy> <variables...>)
# sets LUMORA_<part>_FOUND: ON where the part is wanted and each variable is
# true. A part required and missing fails the configure; one missing under
# AUTO says what goes without it. The remedy says what brings the part, for
# instance "Debian: <packages>".
function(lumora_part_found part missing goes remedy)
  set(LUMORA_${part}_FOUND OFF PARENT_SCOPE)
  if(LUMORA_${part}_WANTED STREQUAL "OFF")
    return()
  endif()
  foreach(variable IN LISTS ARGN)
    if(NOT ${variable})
      if(LUMORA_${part}_WANTED STREQUAL "ON")
        message(FATAL_ERROR "LUMORA_WITH_${part} is ON, but ${missing} not found for this target (${remedy})")
      endif()
      message(STATUS "${missing} not found for this target: ${goes} (${remedy}; "
        "LUMORA_WITH_${part}=OFF leaves it out)")
      return()
    endif()
  endforeach()
  set(LUMORA_${part}_FOUND ON PARENT_SCOPE)
endfunction()

set(LUMORA_TFLITE_FOUND OFF)
set(LUMORA_XNNPACK_FOUND OFF)
set(LUMORA_ARMNN_FOUND OFF)
set(LUMORA_ONEDNN_FOUND OFF)
# The runtime module is a stand-in's: a device build runs the device's own.
if(LUMORA_HOST_STANDINS)
  lumora_part_switch(TFLITE "TensorFlow Lite models and the runtime module (flatbuffers)")
  lumora_part_switch(XNNPACK "The runtime module's XNNPACK engine (XNNPACK, pthreadpool)")
  lumora_part_switch(ARMNN "The runtime module's Arm NN engine (Arm NN, its TensorFlow Lite parser)")
  lumora_part_switch(ONEDNN "The runtime module's oneDNN engine of float networks, x86_64 (oneDNN)")
  if(NOT LUMORA_TFLITE_WANTED STREQUAL "OFF")
    find_program(LUMORA_FLATC flatc)
    find_path(LUMORA_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h)
    mark_as_advanced(LUMORA_FLATC LUMORA_FLATBUFFERS_INCLUDE_DIR)
  endif()
  lumora_part_found(TFLITE "flatbuffers (flatc and its headers)" "no TensorFlow Lite model is written or run"
    "Debian: ${LUMORA_FLATBUFFERS_PACKAGES}" LUMORA_FLATC LUMORA_FLATBUFFERS_INCLUDE_DIR)

  # The engines serve the module, which needs the schema code.
  foreach(engine IN ITEMS XNNPACK ARMNN)
    if(NOT LUMORA_TFLITE_FOUND)
      if(LUMORA_${engine}_WANTED STREQUAL "ON")
        message(FATAL_ERROR "LUMORA_WITH_${engine} is ON, but the runtime module it serves needs flatbuffers "
          "(LUMORA_WITH_TFLITE is ${LUMORA_WITH_TFLITE}; Debian: ${LUMORA_FLATBUFFERS_PACKAGES})")
      endif()
      set(LUMORA_${engine}_WANTED OFF)
    endif()
  endforeach()
  if(NOT LUMORA_XNNPACK_WANTED STREQUAL "OFF")
    find_path(LUMORA_XNNPACK_INCLUDE_DIR xnnpack.h)
    find_path(LUMORA_PTHREADPOOL_INCLUDE_DIR pthreadpool.h)
    find_library(LUMORA_XNNPACK_LIBRARY XNNPACK)
    find_library(LUMORA_PTHREADPOOL_LIBRARY pthreadpool)
    mark_as_advanced(LUMORA_XNNPACK_INCLUDE_DIR LUMORA_PTHREADPOOL_INCLUDE_DIR LUMORA_XNNPACK_LIBRARY
      LUMORA_PTHREADPOOL_LIBRARY)
  endif()
  lumora_part_found(XNNPACK "XNNPACK or pthreadpool" "the runtime module has no XNNPACK engine"
    "Debian: ${LUMORA_XNNPACK_PACKAGES}" LUMORA_XNNPACK_INCLUDE_DIR LUMORA_PTHREADPOOL_INCLUDE_DIR LUMORA_XNNPACK_LIBRARY
    LUMORA_PTHREADPOOL_LIBRARY)
  if(NOT LUMORA_ARMNN_WANTED STREQUAL "OFF")
    find_path(LUMORA_ARMNN_INCLUDE_DIR armnn/ArmNN.hpp)
    find_path(LUMORA_ARMNN_TFLITE_INCLUDE_DIR armnnTfLiteParser/ITfLiteParser.hpp)
    find_library(LUMORA_ARMNN_LIBRARY armnn)
    find_library(LUMORA_ARMNN_TFLITE_LIBRARY armnnTfLiteParser)
    mark_as_advanced(LUMORA_ARMNN_INCLUDE_DIR LUMORA_ARMNN_TFLITE_INCLUDE_DIR LUMORA_ARMNN_LIBRARY
      LUMORA_ARMNN_TFLITE_LIBRARY)
  endif()
  lumora_part_found(ARMNN "Arm NN or its TensorFlow Lite parser" "the runtime module has no Arm NN engine"
    "Debian: ${LUMORA_ARMNN_PACKAGES}" LUMORA_ARMNN_INCLUDE_DIR LUMORA_ARMNN_TFLITE_INCLUDE_DIR LUMORA_ARMNN_LIBRARY
    LUMORA_ARMNN_TFLITE_LIBRARY)

  # oneDNN serves x86_64 workstations beside XNNPACK, which it is chosen
  # against and whose data moves it shares; its OpenMP is libgomp's, which
  # the engine calls to set its threads.
  set(LUMORA_ONEDNN_PROCESSOR OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(LUMORA_ONEDNN_PROCESSOR ON)
  endif()
  if(NOT LUMORA_ONEDNN_WANTED STREQUAL "OFF" AND (NOT LUMORA_ONEDNN_PROCESSOR OR NOT LUMORA_XNNPACK_FOUND))
    if(LUMORA_ONEDNN_WANTED STREQUAL "ON")
      message(FATAL_ERROR "LUMORA_WITH_ONEDNN is ON, but the oneDNN engine is built for x86_64 beside XNNPACK "
        "(this target is ${CMAKE_SYSTEM_PROCESSOR}, XNNPACK found: ${LUMORA_XNNPACK_FOUND})")
    endif()
    message(STATUS "The runtime module has no oneDNN engine: it is built for x86_64 beside XNNPACK "
      "(this target is ${CMAKE_SYSTEM_PROCESSOR}, XNNPACK found: ${LUMORA_XNNPACK_FOUND})")
    set(LUMORA_ONEDNN_WANTED OFF)
  endif()
  if(NOT LUMORA_ONEDNN_WANTED STREQUAL "OFF")
    find_path(LUMORA_ONEDNN_INCLUDE_DIR oneapi/dnnl/dnnl.hpp)
    find_library(LUMORA_ONEDNN_LIBRARY dnnl)
    find_library(LUMORA_GOMP_LIBRARY NAMES gomp libgomp.so.1)
    mark_as_advanced(LUMORA_ONEDNN_INCLUDE_DIR LUMORA_ONEDNN_LIBRARY LUMORA_GOMP_LIBRARY)
  endif()
  lumora_part_found(ONEDNN "oneDNN or libgomp" "the runtime module has no oneDNN engine"
    "Debian: ${LUMORA_ONEDNN_PACKAGES}" LUMORA_ONEDNN_INCLUDE_DIR LUMORA_ONEDNN_LIBRARY LUMORA_GOMP_LIBRARY)

  # The module is built where flatbuffers and at least one engine are found;
  # ON asks for it, unless both engines are switched off.
  if(LUMORA_TFLITE_FOUND AND NOT LUMORA_XNNPACK_FOUND AND NOT LUMORA_ARMNN_FOUND
     AND NOT (LUMORA_XNNPACK_WANTED STREQUAL "OFF" AND LUMORA_ARMNN_WANTED STREQUAL "OFF"))
    if(LUMORA_TFLITE_WANTED STREQUAL "ON")
      message(FATAL_ERROR "LUMORA_WITH_TFLITE is ON, but the runtime module has no engine: neither XNNPACK nor "
        "Arm NN found (Debian: ${LUMORA_XNNPACK_PACKAGES} or ${LUMORA_ARMNN_PACKAGES})")
    endif()
    message(STATUS "Neither XNNPACK nor Arm NN found: no runtime module, and TensorFlow Lite networks are refused "
      "on this build (Debian: ${LUMORA_XNNPACK_PACKAGES} or ${LUMORA_ARMNN_PACKAGES})")
  endif()
endif()

# The images serve the examples and the tests alone: the library links the
# platform libraries and nothing else.
set(LUMORA_IMAGES_FOUND OFF)
if(LUMORA_BUILD_EXAMPLES OR LUMORA_BUILD_TESTS)
  lumora_part_switch(IMAGES "The demonstration and the image tests (libpng, libjpeg)")
  if(NOT LUMORA_IMAGES_WANTED STREQUAL "OFF")
    find_package(PNG)
    find_package(JPEG)
    # An unpacked multiarch root keeps jconfig.h in its architecture's
    # folder, which a cross compiler does not search: JPEG::JPEG carries it
    # to every target that links libjpeg.
    if(TARGET JPEG::JPEG)
      find_path(LUMORA_JCONFIG_DIR jconfig.h PATHS ${JPEG_INCLUDE_DIRS} PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE}
        NO_DEFAULT_PATH)
      if(LUMORA_JCONFIG_DIR)
        set_property(TARGET JPEG::JPEG APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${LUMORA_JCONFIG_DIR})
      endif()
    endif()
  endif()
  lumora_part_found(IMAGES "libpng or libjpeg" "no demonstration and no image tests" "Debian: ${LUMORA_IMAGES_PACKAGES}"
    PNG_FOUND JPEG_FOUND)
endif()

# The comparisons with TensorFlow Lite hold the runtime module to LiteRT.js,
# which runs on this machine's Node.js whatever the target; the tests never
# fetch, so its downloads must be there already. They serve the tests alone,
# and only where the module is built: without it there is nothing to compare
# (which the configure line says).
set(LUMORA_REFERENCE_FOUND OFF)
set(LUMORA_REFERENCE_FETCH "scripts/install-deps.sh all, or scripts/reference-downloads.sh build, fetches them")
lumora_part_switch(REFERENCE "The comparisons with TensorFlow Lite's own runtime (Node.js 20, LiteRT.js and networks from npm)")
if(LUMORA_BUILD_TESTS AND LUMORA_TFLITE_FOUND AND (LUMORA_XNNPACK_FOUND OR LUMORA_ARMNN_FOUND))
  set(LUMORA_NPM_MODULES_DIR ${PROJECT_SOURCE_DIR}/build/npm/node_modules CACHE PATH
    "The reference's npm packages: LiteRT.js and MediaPipe's networks")
  set(LUMORA_REFERENCE_PHOTO ${PROJECT_SOURCE_DIR}/build/photos/astronaut.png CACHE FILEPATH
    "The photo the camera networks are compared on (astronaut.png of python3-skimage)")
  if(NOT LUMORA_REFERENCE_WANTED STREQUAL "OFF")
    # The host's node, also in a cross build.
    find_program(LUMORA_NODE node NO_CMAKE_FIND_ROOT_PATH)
    mark_as_advanced(LUMORA_NODE)
    set(LUMORA_NODE_20 OFF)
    if(LUMORA_NODE)
      execute_process(COMMAND ${LUMORA_NODE} --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE node_result)
      string(REGEX REPLACE "^v" "" node_version "${node_version}")
      if(node_result EQUAL 0 AND node_version VERSION_GREATER_EQUAL 20)
        set(LUMORA_NODE_20 ON)
      endif()
    endif()
    set(missing "")
    if(NOT LUMORA_NODE_20)
      list(APPEND missing "Node.js 20 or later (node)")
    endif()
    if(NOT EXISTS ${LUMORA_NPM_MODULES_DIR}/@litertjs/core/wasm/litert_wasm_internal.wasm)
      list(APPEND missing "LiteRT.js (${LUMORA_NPM_MODULES_DIR}/@litertjs/core)")
    endif()
    foreach(network IN ITEMS selfie_segmentation/selfie_segmentation.tflite
                             face_detection/face_detection_short_range.tflite)
      if(NOT EXISTS ${LUMORA_NPM_MODULES_DIR}/@mediapipe/${network})
        list(APPEND missing "${LUMORA_NPM_MODULES_DIR}/@mediapipe/${network}")
      endif()
    endforeach()
    if(NOT EXISTS ${LUMORA_REFERENCE_PHOTO})
      list(APPEND missing "the photo ${LUMORA_REFERENCE_PHOTO}")
    endif()
    list(JOIN missing ", " missing)
    set(LUMORA_REFERENCE_READY ON)
    if(missing)
      set(LUMORA_REFERENCE_READY OFF)
    endif()
  endif()
  lumora_part_found(REFERENCE "${missing}" "the runtime module is not compared with TensorFlow Lite"
    "${LUMORA_REFERENCE_FETCH}" LUMORA_REFERENCE_READY)
endif()

# lumora_report_parts() prints the one line of what this build makes.
function(lumora_report_parts)
  set(parts "the library")
  if(LUMORA_HOST_STANDINS)
    list(APPEND parts "the host stand-ins")
  endif()
  if(TARGET host_lumora_tflite)
    set(engines "")
    if(LUMORA_XNNPACK_FOUND)
      list(APPEND engines XNNPACK)
    endif()
    if(LUMORA_ONEDNN_FOUND)
      list(APPEND engines oneDNN)
    endif()
    if(LUMORA_ARMNN_FOUND)
      list(APPEND engines "Arm NN")
    endif()
    list(JOIN engines ", " engines)
    list(APPEND parts "the TensorFlow Lite runtime module on ${engines}")
  elseif(LUMORA_TFLITE_FOUND)
    list(APPEND parts "TensorFlow Lite models but no runtime module (networks are refused)")
  elseif(LUMORA_HOST_STANDINS)
    list(APPEND parts "no TensorFlow Lite (networks are refused)")
  endif()
  if(TARGET lumora_demo)
    if(TARGET host_lumora_tflite)
      list(APPEND parts "the demonstration with its network stage")
    else()
      list(APPEND parts "the demonstration without its network stage")
    endif()
  elseif(LUMORA_BUILD_EXAMPLES)
    list(APPEND parts "no demonstration (it needs libpng and libjpeg)")
  endif()
  if(LUMORA_BUILD_TESTS)
    if(LUMORA_IMAGES_FOUND)
      list(APPEND parts "the tests, the image tests among them")
    else()
      list(APPEND parts "the tests, without the image tests")
    endif()
    if(LUMORA_REFERENCE_FOUND AND LUMORA_IMAGES_FOUND)
      list(APPEND parts "the comparisons with TensorFlow Lite (LiteRT.js), the camera networks among them")
    elseif(LUMORA_REFERENCE_FOUND)
      list(APPEND parts "the comparisons with TensorFlow Lite (LiteRT.js), without the camera networks")
    endif()
  endif()
  if(LUMORA_BUILD_BENCHMARKS)
    list(APPEND parts "the benchmarks")
  endif()
  list(JOIN parts "; " parts)
  message(STATUS "LumoraPlatform builds: ${parts}")
endfunction()
