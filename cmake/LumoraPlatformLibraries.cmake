# The platform libraries the library links by name, as targets platform::<name>:
# the host stand-ins (host/), or the device's own libraries
# (lumora_device_libraries()).
set(LUMORA_PLATFORM_LIBRARIES log cutils kpxcam_ulog kpxcam.debugwrapper)
# The extension library: image buffers, debug dumps and the runtime generations.
list(APPEND LUMORA_PLATFORM_LIBRARIES lumora.platform2)
# The property calls: Android's C library has them; elsewhere a library of
# the device's (or its stand-in) serves them.
if(LUMORA_HOST_STANDINS OR NOT ANDROID)
  list(APPEND LUMORA_PLATFORM_LIBRARIES systemproperties)
endif()

# The stand-ins live in a private folder below the library's, in the build
# tree as once installed, so that one $ORIGIN-relative RUNPATH serves both and
# nothing named liblog.so lands in a folder other programs search.
set(LUMORA_STANDIN_SUBDIR lumora-platform/host)
set(LUMORA_LIBRARY_OUTPUT_DIR ${PROJECT_BINARY_DIR}/src)
set(LUMORA_STANDIN_OUTPUT_DIR ${LUMORA_LIBRARY_OUTPUT_DIR}/${LUMORA_STANDIN_SUBDIR})
set(LUMORA_STANDIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${LUMORA_STANDIN_SUBDIR})

# lumora_device_libraries() makes platform::<name> of the device's libraries.
# A device build takes each from a folder that holds the device's copies, by
# file name, so that nothing else of the device (its libc.so among them)
# reaches the link; on Android liblog is the NDK's.
function(lumora_device_libraries)
  set(LUMORA_DEVICE_LIBRARY_DIR "" CACHE PATH
    "Folder of the device's platform libraries, which a build with LUMORA_HOST_STANDINS=OFF links")
  set(folder ${LUMORA_DEVICE_LIBRARY_DIR})
  set(from_device ${LUMORA_PLATFORM_LIBRARIES})
  if(ANDROID)
    list(REMOVE_ITEM from_device log)
  endif()
  set(missing "")
  foreach(name IN LISTS from_device)
    set(file ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
    if(NOT folder OR NOT EXISTS ${folder}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    if(folder)
      set(where "LUMORA_DEVICE_LIBRARY_DIR (${folder}) lacks ${missing}")
    else()
      set(where "it needs LUMORA_DEVICE_LIBRARY_DIR, a folder holding ${missing}")
    endif()
    message(FATAL_ERROR "A build against the device's libraries (LUMORA_HOST_STANDINS=OFF) links them from a "
      "folder, and ${where}. Copy them from the device: on Android, libcutils.so from its system image "
      "(/system/lib64), the camera's libraries and liblumora.platform2.so from its vendor image (/vendor/lib64).")
  endif()
  # Each is linked by its file or, the NDK's, by name; as a target of its
  # own, the exported package would name it as a dependency to be found.
  foreach(name IN LISTS LUMORA_PLATFORM_LIBRARIES)
    set(library ${name})
    if(name IN_LIST from_device)
      set(library ${folder}/${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
    add_library(platform::${name} INTERFACE IMPORTED)
    set_target_properties(platform::${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${library})
  endforeach()
endfunction()
