# The platform libraries the library links by name, as targets platform::<name>:
# the host stand-ins built here, or the device's own libraries.
set(LUMORA_PLATFORM_LIBRARIES log cutils kpxcam_ulog kpxcam.debugwrapper)
# The extension library: image buffers, debug dumps and the runtime generations.
list(APPEND LUMORA_PLATFORM_LIBRARIES lumora.platform2)

# The stand-ins live in a private folder below the library's, in the build
# tree as once installed, so that one $ORIGIN-relative RUNPATH serves both and
# nothing named liblog.so lands in a folder other programs search.
set(LUMORA_STANDIN_SUBDIR lumora-platform/host)
set(LUMORA_LIBRARY_OUTPUT_DIR ${PROJECT_BINARY_DIR}/src)
set(LUMORA_STANDIN_OUTPUT_DIR ${LUMORA_LIBRARY_OUTPUT_DIR}/${LUMORA_STANDIN_SUBDIR})
set(LUMORA_STANDIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${LUMORA_STANDIN_SUBDIR})

if(LUMORA_HOST_STANDINS)
  # On a device the property calls are in the C library.
  list(APPEND LUMORA_PLATFORM_LIBRARIES systemproperties)
  add_subdirectory(${PROJECT_SOURCE_DIR}/host ${PROJECT_BINARY_DIR}/host)
else()
  foreach(name IN LISTS LUMORA_PLATFORM_LIBRARIES)
    add_library(platform::${name} INTERFACE IMPORTED)
    set_target_properties(platform::${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${name})
  endforeach()
endif()
