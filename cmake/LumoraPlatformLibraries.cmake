# The platform libraries the library links by name, as targets platform::<name>:
# the host stand-ins built here, or the device's own libraries.
set(LUMORA_PLATFORM_LIBRARIES log cutils kpxcam_ulog kpxcam.debugwrapper)
# The extension library: image buffers, debug dumps and the runtime generations.
list(APPEND LUMORA_PLATFORM_LIBRARIES lumora.platform2)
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
