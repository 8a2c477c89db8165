# Debian packages of the install components, made by CPack (scripts/package):
#   tavrix-manager          the program, tavrixctl, udev rule, desktop files,
#                           manual, man pages, completion, metainfo
#   tavrix-token-emulator   the virtual token
# Run-time library dependencies are found by dpkg-shlibdeps; what it cannot
# see (plugins loaded at run time) is named here.

set(TAVRIX_PACKAGE_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>" CACHE STRING
    "Maintainer field of the Debian packages (name <address>)")
if(TAVRIX_PACKAGE_MAINTAINER STREQUAL " <>")
    # No packager named: a reserved, clearly unreal address rather than a made-up real one.
    set(TAVRIX_PACKAGE_MAINTAINER "Tavrix manager packager <packager@tavrix-manager.invalid>" CACHE STRING
        "Maintainer field of the Debian packages (name <address>)" FORCE)
endif()

# Copyright file and changelog every Debian package carries.
configure_file(debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
foreach(pkg tavrix-manager tavrix-token-emulator)
    set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc/${pkg})
    file(MAKE_DIRECTORY ${doc})
    configure_file(debian/copyright ${doc}/copyright COPYONLY)
    add_custom_command(OUTPUT ${doc}/changelog.gz
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog ${doc}/changelog.gz
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
        VERBATIM)
    list(APPEND package_docs ${doc}/changelog.gz)
endforeach()
add_custom_target(tavrix_package_docs ALL DEPENDS ${package_docs})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/tavrix-manager/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/tavrix-manager/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrix-manager COMPONENT manager)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/tavrix-token-emulator/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/doc/tavrix-token-emulator/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrix-token-emulator COMPONENT emulator)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix-manager)
set(CPACK_PACKAGE_VENDOR "Tavrix manager developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL manager emulator)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME tavrix-manager)
set(CPACK_DEBIAN_MANAGER_PACKAGE_SECTION utils)
# The manual is read through Qt's SQLite driver, a plugin shlibdeps cannot see.
set(CPACK_DEBIAN_MANAGER_PACKAGE_DEPENDS "libqt5sql5-sqlite")
set(CPACK_DEBIAN_MANAGER_PACKAGE_SUGGESTS "tavrix-token-emulator")
set(CPACK_COMPONENT_MANAGER_DESCRIPTION
"desktop console for Tavrix USB security tokens
Tavrix manager is the desktop console for the owner and the administrator of
Tavrix tokens: USB security devices that keep every key and every cipher
operation inside. It lists the attached tokens and their state, takes PINs on
an on-screen keyboard only, encrypts file trees and short texts through the
token, manages keys, corporate key groups, the token's password store,
storages and private disks, initializes tokens, updates their firmware and
reads their event log.

The package also holds tavrixctl, the command-line tool, and the udev rule
that gives the user at the seat access to the tokens.")
set(CPACK_DEBIAN_MANAGER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_MANAGER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME tavrix-token-emulator)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_EMULATOR_DESCRIPTION
"virtual Tavrix token for trying Tavrix manager and for tests
tavrix-token-emulator plays one Tavrix USB security token for Tavrix manager
and tavrixctl: its drives are local sockets where the programs find them as
they find hardware tokens, and its state is kept in a file.

It is a stand-in for a token, not a security product: the state file holds
the virtual token's PINs and keys.")

include(CPack)
