# Installs the build into PREFIX (removed first) and checks the layout. Run by CTest with -P.
cmake_minimum_required(VERSION 3.25)
function(fail text)
    message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    fail("cmake --install failed: ${output}")
endif()

# The program folder: both programs, verinfo, the publisher's molvar-release and the sound player module that
# the programs open beside themselves, side by side; nothing in bin/, lib/ or include/.
foreach(program MolvarSQL MolvarUpdater molvar-admin verinfo molvar-release molvar-sound.so)
    if(NOT EXISTS "${PREFIX}/${program}" OR IS_DIRECTORY "${PREFIX}/${program}")
        fail("${program} is not in the program folder")
    endif()
    execute_process(COMMAND test -x "${PREFIX}/${program}" RESULT_VARIABLE notExecutable)
    if(notExecutable AND NOT program MATCHES "\\.so$")
        fail("${program} is not executable")
    endif()
endforeach()
file(GLOB top RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT top)
if(NOT top STREQUAL "MolvarSQL;MolvarUpdater;molvar-admin;molvar-release;molvar-sound.so;share;verinfo")
    fail("unexpected entries in the program folder: ${top}")
endif()

# The command line beside the programs, with its manual page; it starts without a display.
if(NOT EXISTS "${PREFIX}/share/man/man1/molvar-admin.1")
    fail("the manual page of molvar-admin is not installed under share/man/man1")
endif()
execute_process(COMMAND env -u DISPLAY -u QT_QPA_PLATFORM "${PREFIX}/molvar-admin" --help
                OUTPUT_VARIABLE help ERROR_VARIABLE helpError RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "^Gebruik: molvar-admin" OR NOT helpError STREQUAL "")
    fail("the installed molvar-admin does not start: ${result} ${help} ${helpError}")
endif()

# verinfo beside the programs reads their version.
execute_process(COMMAND "${PREFIX}/verinfo" "${PREFIX}/MolvarSQL" OUTPUT_VARIABLE info RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT info MATCHES "\nFileVersion=${VERSION}\n")
    fail("verinfo does not read the installed tool's version: ${info}")
endif()

# The desktop entry: valid, starting the installed tool in its program folder, with the installed icon.
set(entry "${PREFIX}/share/applications/${DESKTOP_ID}.desktop")
set(icon "${PREFIX}/share/icons/hicolor/64x64/apps/${DESKTOP_ID}.png")
if(NOT EXISTS "${entry}" OR NOT EXISTS "${icon}")
    fail("desktop entry or icon missing")
endif()
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate: ${output}")
endif()
file(STRINGS "${entry}" lines)
foreach(expected "Exec=\"${PREFIX}/MolvarSQL\"" "Path=${PREFIX}" "Icon=${icon}")
    if(NOT expected IN_LIST lines)
        fail("the entry lacks the line ${expected}: ${lines}")
    endif()
endforeach()
message(STATUS "installed layout in ${PREFIX} is complete")
