# What `cmake --install` puts in place, in two components:
#   platform       the library, its public headers, the CMake package
#                  (find_package(LumoraPlatform) gives lumora::platform) and
#                  the pkg-config file lumora-platform.pc; alone, it is what
#                  a device image takes, whose system has the platform
#                  libraries
#   host-standins  the host stand-ins, in the library's private folder:
#                  what makes a workstation's install linkable
include(CMakePackageConfigHelpers)

set(LUMORA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/LumoraPlatform)

install(TARGETS lumora_platform EXPORT LumoraPlatformTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform
)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lumora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT platform
  FILES_MATCHING PATTERN "*.h"
)

install(EXPORT LumoraPlatformTargets NAMESPACE lumora::
  DESTINATION ${LUMORA_PACKAGE_DIR} COMPONENT platform
)
# The file names the library needs from the host stand-ins, which the package
# looks for before it offers the library.
set(LUMORA_STANDIN_FILES "")
if(LUMORA_HOST_STANDINS)
  foreach(name IN LISTS LUMORA_PLATFORM_LIBRARIES)
    list(APPEND LUMORA_STANDIN_FILES ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endforeach()
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LumoraPlatformConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumoraPlatformConfig.cmake
  INSTALL_DESTINATION ${LUMORA_PACKAGE_DIR}
  PATH_VARS LUMORA_STANDIN_INSTALL_DIR
)
# The library's names and record layouts hold across a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumoraPlatformConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/LumoraPlatformConfig.cmake
    ${PROJECT_BINARY_DIR}/LumoraPlatformConfigVersion.cmake
  DESTINATION ${LUMORA_PACKAGE_DIR} COMPONENT platform
)

# The pkg-config file finds the prefix from its own place, ${pcfiledir}, so
# that an installed tree can be moved (and `cmake --install --prefix` needs
# nothing of it). An absolute library folder pins the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LUMORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(LUMORA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  set(pc_root "/prefix")
  cmake_path(RELATIVE_PATH pc_root BASE_DIRECTORY "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    OUTPUT_VARIABLE pc_to_root)
  string(REGEX REPLACE "/$" "" pc_to_root "${pc_to_root}")
  set(LUMORA_PC_PREFIX "\${pcfiledir}/${pc_to_root}")
  set(LUMORA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(LUMORA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(LUMORA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/lumora-platform.pc.in ${PROJECT_BINARY_DIR}/lumora-platform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumora-platform.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT platform
)

# cmake --build <build> --target uninstall removes what cmake --install put
# in place from this build tree.
if(PROJECT_IS_TOP_LEVEL AND NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/LumoraUninstall.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Removing the files installed from this build tree")
endif()
