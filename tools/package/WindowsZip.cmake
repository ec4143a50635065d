# Builds pelmoric.exe and pelmoricw.exe with the `windows` configure preset in BUILD_DIR (tests
# off), installs them stripped, and packs them with README.md, docs/editors.md and the man page
# as plain text (pelmoric.txt) into ZIP, under one folder named as the zip. A failed step fails the build and leaves no zip behind.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DZIP=.../pelmoric-V-win64.zip -P WindowsZip.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE ${ZIP})
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset windows -B ${BUILD_DIR} -DPELMORIC_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 6)

# The programs as installed, stripped of their symbols.
set(installed ${BUILD_DIR}/zip-install)
file(REMOVE_RECURSE ${installed})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${installed} --strip)

get_filename_component(folder ${ZIP} NAME_WLE)
set(stage ${BUILD_DIR}/zip/${folder})
file(REMOVE_RECURSE ${BUILD_DIR}/zip)
file(MAKE_DIRECTORY ${stage})
foreach(exe pelmoric.exe pelmoricw.exe)
  if(NOT EXISTS ${installed}/bin/${exe})
    file(REMOVE ${ZIP})
    message(FATAL_ERROR "the Windows build installs no ${exe}")
  endif()
  file(COPY_FILE ${installed}/bin/${exe} ${stage}/${exe})
endforeach()
file(COPY_FILE ${SOURCE_DIR}/README.md ${stage}/README.md)
# How to attach editors, the language server (pelmoric.exe --lsp) included.
file(COPY_FILE ${SOURCE_DIR}/docs/editors.md ${stage}/editors.md)
# The man page as it reads on a terminal, without the overstrikes and escapes that mark bold and
# underlined words there.
run(sh -c "groff -man -Tascii -P-cbou -rLL=78n -rcR=1 \"$0\" > \"$1\""
    ${SOURCE_DIR}/docs/pelmoric.1 ${stage}/pelmoric.txt)

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${folder}
                WORKING_DIRECTORY ${BUILD_DIR}/zip RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${ZIP})
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
