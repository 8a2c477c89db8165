# cmake -DBUILD_DIR=... -DPREFIX=... -DDATADIR=share -P check-install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component desktop --prefix ${PREFIX}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install of the desktop component failed (${rc})")
endif()

set(expected
    ${DATADIR}/applications/tavrix-manager.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/tavrix-manager.svg
    ${DATADIR}/icons/hicolor/48x48/apps/tavrix-manager.png
    ${DATADIR}/icons/hicolor/128x128/apps/tavrix-manager.png
    ${DATADIR}/icons/hicolor/256x256/apps/tavrix-manager.png)
foreach(f IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# The entry's Icon= must name the installed icon, and Exec= the program.
file(STRINGS ${PREFIX}/${DATADIR}/applications/tavrix-manager.desktop icon_line REGEX "^Icon=")
file(STRINGS ${PREFIX}/${DATADIR}/applications/tavrix-manager.desktop exec_line REGEX "^Exec=")
if(NOT icon_line STREQUAL "Icon=tavrix-manager")
    message(FATAL_ERROR "unexpected ${icon_line}")
endif()
if(NOT exec_line MATCHES "^Exec=tavrix-manager( |$)")
    message(FATAL_ERROR "unexpected ${exec_line}")
endif()
file(REMOVE_RECURSE ${PREFIX})
