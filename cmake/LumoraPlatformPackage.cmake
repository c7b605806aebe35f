# What `cmake --install` puts in place, in two components:
#   platform       the library, its public headers, the CMake package
#                  (find_package(LumoraPlatform) gives lumora::platform) and
#                  the pkg-config file lumora-platform.pc
#   host-standins  the host stand-ins, in the library's private folder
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
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LumoraPlatformConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumoraPlatformConfig.cmake
  INSTALL_DESTINATION ${LUMORA_PACKAGE_DIR}
)
# The library's names and record layouts hold across a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumoraPlatformConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/LumoraPlatformConfig.cmake
    ${PROJECT_BINARY_DIR}/LumoraPlatformConfigVersion.cmake
  DESTINATION ${LUMORA_PACKAGE_DIR} COMPONENT platform
)

# The pkg-config file is made at install time, so that its paths are those of
# the prefix installed to (`cmake --install --prefix` included), not of the
# one configured. It is staged in a folder of the prefix's own, so that
# installs to two prefixes at once keep apart.
install(CODE "
  string(MD5 prefix_key \"\${CMAKE_INSTALL_PREFIX}\")
  set(staging \"${PROJECT_BINARY_DIR}/pkgconfig-\${prefix_key}/lumora-platform.pc\")
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(CMAKE_INSTALL_FULL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(CMAKE_INSTALL_FULL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_FULL_LIBDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_FULL_INCLUDEDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/lumora-platform.pc.in]] \"\${staging}\" @ONLY)
  file(INSTALL \"\${staging}\" DESTINATION \"\${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig\")
  file(REMOVE_RECURSE \"${PROJECT_BINARY_DIR}/pkgconfig-\${prefix_key}\")
" COMPONENT platform)
