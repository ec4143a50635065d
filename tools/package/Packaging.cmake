# The packages. `cpack` in a build configured with PELMORIC_PACKAGE ON (the `package` presets)
# writes the Debian package pelmoric_<version>_<arch>.deb; the build itself also writes the
# Windows zip when the presets have a `windows` build and its compiler is there. The test
# package_contents inspects both; pre_commit_hook runs the hook of .pre-commit-hooks.yaml and
# editor_integration the entries of docs/editors.md.

set(PELMORIC_PACKAGE_MAINTAINER "pelmoric developers <pelmoric@users.noreply.example>"
    CACHE STRING "Maintainer field of the Debian package")

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(PELMORIC_PACKAGE)
  # Debian's layout: the man page, the changelog and the editors' guide (with the language
  # server's entries) gzipped (without name or time stamp, so the
  # same sources give the same bytes; a failed gzip leaves no output that looks up to date),
  # the copyright beside the changelog.
  set(pelmoric_gz_dir ${PROJECT_BINARY_DIR}/package-files)
  foreach(pair "docs/pelmoric.1:pelmoric.1.gz" "tools/package/changelog:changelog.gz"
               "docs/editors.md:editors.md.gz")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 output)
    add_custom_command(OUTPUT ${pelmoric_gz_dir}/${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pelmoric_gz_dir}
      COMMAND sh -c "gzip -9nc \"$0\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\""
              ${PROJECT_SOURCE_DIR}/${source} ${pelmoric_gz_dir}/${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND pelmoric_gz_files ${pelmoric_gz_dir}/${output})
  endforeach()
  add_custom_target(package_files ALL DEPENDS ${pelmoric_gz_files})
  install(FILES ${pelmoric_gz_dir}/pelmoric.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pelmoric_gz_dir}/changelog.gz ${pelmoric_gz_dir}/editors.md.gz
                ${PROJECT_SOURCE_DIR}/tools/package/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmoric)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pelmoric developers")
set(CPACK_PACKAGE_CONTACT "${PELMORIC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintain named marked sections in C++ source files")
# The extended description, in lines short enough for dpkg's control file.
set(CPACK_PACKAGE_DESCRIPTION
    "pelmoric writes class skeletons into marked sections of C++ source
files, and copies a file's head or a class's sections between a file and
its counterpart in a second directory tree. A file is rewritten only when
its text changes, as a whole and safely; a failed operation leaves every
file as it was.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The Windows zip, from a build of the `windows` configure preset in windows/ below this build.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json pelmoric_presets)
string(JSON pelmoric_count LENGTH "${pelmoric_presets}" configurePresets)
set(pelmoric_windows_preset OFF)
math(EXPR pelmoric_last "${pelmoric_count} - 1")
foreach(i RANGE ${pelmoric_last})
  string(JSON name GET "${pelmoric_presets}" configurePresets ${i} name)
  if(name STREQUAL "windows")
    set(pelmoric_windows_preset ON)
  endif()
endforeach()
set(pelmoric_zip "")
if(PELMORIC_PACKAGE AND pelmoric_windows_preset)
  set(pelmoric_zip ${PROJECT_BINARY_DIR}/pelmoric-${PROJECT_VERSION}-win64.zip)
  add_custom_target(windows_zip ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DBUILD_DIR=${PROJECT_BINARY_DIR}/windows -DZIP=${pelmoric_zip}
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/tools/package/WindowsZip.cmake
    BYPRODUCTS ${pelmoric_zip}
    COMMENT "Windows build and ${pelmoric_zip}"
    VERBATIM)
elseif(PELMORIC_PACKAGE)
  message(STATUS "No `windows` configure preset: the Windows zip is not made")
endif()

if(PELMORIC_PACKAGE)
  enable_testing()
  add_test(NAME package_contents
           COMMAND bash ${PROJECT_SOURCE_DIR}/tools/package/check-package.sh ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} "${pelmoric_zip}")
  # The pre-commit hook, run by pre-commit with a stand-in pelmoric and with the built one.
  add_test(NAME pre_commit_hook
           COMMAND bash ${PROJECT_SOURCE_DIR}/tools/pre-commit/hook_test.bash ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:pelmoric>)
  # The editor entries of docs/editors.md, run with the built binary (Vim in vim -es), and the
  # Visual Studio ones with the Windows build's pelmoricw.exe under Wine when there is one.
  set(pelmoric_windows_build "")
  if(pelmoric_zip)
    set(pelmoric_windows_build ${PROJECT_BINARY_DIR}/windows)
  endif()
  add_test(NAME editor_integration
           COMMAND bash ${PROJECT_SOURCE_DIR}/docs/editors_test.bash ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:pelmoric> ${pelmoric_windows_build})
  set_tests_properties(package_contents pre_commit_hook editor_integration PROPERTIES LABELS package)
endif()
