# cmake -DBUILD_DIR=... -DPREFIX=... -DDATADIR=share -DMANDIR=share/man -DAPPSTREAM_ID=... -P check-install.cmake
# Installs every component into a scratch prefix and checks that each file
# arrives where the system looks for it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(
    COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(expected
    bin/tavrix-manager
    bin/tavrixctl
    bin/tavrix-token-emulator
    ${DATADIR}/tavrix-manager/help/en/help.qhc
    ${DATADIR}/tavrix-manager/help/en/tavrix-manager.qch
    ${DATADIR}/tavrix-manager/help/ru/help.qhc
    ${DATADIR}/tavrix-manager/help/ru/tavrix-manager.qch
    ${DATADIR}/applications/tavrix-manager.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/tavrix-manager.svg
    ${DATADIR}/icons/hicolor/48x48/apps/tavrix-manager.png
    ${DATADIR}/icons/hicolor/128x128/apps/tavrix-manager.png
    ${DATADIR}/icons/hicolor/256x256/apps/tavrix-manager.png
    ${DATADIR}/metainfo/${APPSTREAM_ID}.metainfo.xml
    ${DATADIR}/bash-completion/completions/tavrixctl
    ${MANDIR}/man1/tavrix-manager.1.gz
    ${MANDIR}/man1/tavrixctl.1.gz
    ${MANDIR}/man1/tavrix-token-emulator.1.gz
    ${DATADIR}/doc/tavrix-manager/copyright
    ${DATADIR}/doc/tavrix-manager/changelog.gz
    ${DATADIR}/doc/tavrix-token-emulator/copyright
    ${DATADIR}/doc/tavrix-token-emulator/changelog.gz
    lib/udev/rules.d/60-tavrix-token.rules)
foreach(f IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${f})
        message(FATAL_ERROR "not installed: ${f}")
    endif()
endforeach()

# udev applies uaccess (rule 73) only to devices tagged before it runs.
file(GLOB rules RELATIVE ${PREFIX}/lib/udev/rules.d ${PREFIX}/lib/udev/rules.d/*.rules)
foreach(rule IN LISTS rules)
    string(REGEX MATCH "^[0-9]+" number "${rule}")
    if(NOT number OR number GREATER_EQUAL 73)
        message(FATAL_ERROR "udev rule ${rule} must be numbered below 73 for uaccess to apply")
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
