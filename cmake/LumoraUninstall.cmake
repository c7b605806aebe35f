# Run by the uninstall target (cmake -P, in the build tree): removes every
# file the installs from this build tree wrote, as their manifests list them
# (install_manifest.txt, and install_manifest_<component>.txt for an install
# of one component), and says how many it removed.
file(GLOB manifests "${CMAKE_CURRENT_BINARY_DIR}/install_manifest*.txt")
if(NOT manifests)
  message(FATAL_ERROR "Nothing to uninstall: no install_manifest*.txt in ${CMAKE_CURRENT_BINARY_DIR} "
    "(cmake --install writes one)")
endif()
set(removed 0)
foreach(manifest IN LISTS manifests)
  file(STRINGS "${manifest}" files)
  foreach(installed IN LISTS files)
    if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
      file(REMOVE "${installed}")
      math(EXPR removed "${removed} + 1")
    endif()
  endforeach()
endforeach()
message(STATUS "Uninstalled ${removed} files")
