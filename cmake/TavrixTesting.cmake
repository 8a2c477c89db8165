# tavrix_test_runtime_folder(<test> <out-var>)
#
# Names the private runtime folder of a test and has it made (mode 0700, like
# its parent) each time ctest reads the test list, not only at configure time:
# /tmp is emptied at boot, while a configured build folder outlives that.
function(tavrix_test_runtime_folder test out)
    string(MD5 tree "${CMAKE_BINARY_DIR}:$ENV{USER}")
    string(SUBSTRING "${tree}" 0 12 tree)
    set(base /tmp/tavrix-test-${tree})
    set(runtime ${base}/${test})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${test}-runtime-folder.cmake)
    file(CONFIGURE OUTPUT ${script} CONTENT
"file(MAKE_DIRECTORY \"${runtime}\")
file(CHMOD \"${base}\" \"${runtime}\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    set(${out} ${runtime} PARENT_SCOPE)
endfunction()

# The thread sanitizer's report folder must exist before a suite writes to
# it; like the runtime folders it is made each time ctest reads the tests.
if(TAVRIX_TSAN)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tsan-reports-folder.cmake CONTENT
         "file(MAKE_DIRECTORY \"${CMAKE_BINARY_DIR}/tsan-reports\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/tsan-reports-folder.cmake)
endif()

# tavrix_add_qtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <l...>] [GUI]
#                  [WRAPPER <program>])
#
# One QtTest executable registered with CTest. Naming rule: the suite (the
# executable and the CTest name) is test_<subject> in lower case with
# underscores, and its first source is the test class, tst_<subject>.cpp
# (the subject may be shortened or prefixed with the area, as in
# test_app_startup from tst_startup.cpp). Every test gets a private
# XDG_RUNTIME_DIR so virtual tokens of one suite never meet another's. The
# folder lives under /tmp with a name derived from the build tree: socket
# paths must fit into 108 bytes, whatever the depth of the checkout.
# GUI suites run on TAVRIX_TEST_QPA_PLATFORM (offscreen). A WRAPPER program starts the
# suite (umockdev-wrapper, which preloads a library: AddressSanitizer's
# runtime then does not come first, which does not matter to a test).
# The platform GUI suites run on: offscreen, or a Wayland compositor's socket
# (scripts/test runs them once more under a headless Weston). A suite's own
# process environment sets its runtime folder, so the socket is given by path.
set(TAVRIX_TEST_QPA_PLATFORM "offscreen" CACHE STRING "Qt platform of the GUI suites: offscreen or wayland")
set(TAVRIX_TEST_WAYLAND_DISPLAY "" CACHE STRING
    "Absolute path of the Wayland socket the GUI suites use when TAVRIX_TEST_QPA_PLATFORM is wayland")
if(NOT TAVRIX_TEST_QPA_PLATFORM MATCHES "^(offscreen|wayland)$")
    message(FATAL_ERROR "TAVRIX_TEST_QPA_PLATFORM must be offscreen or wayland")
endif()
if(TAVRIX_TEST_QPA_PLATFORM STREQUAL "wayland" AND NOT IS_ABSOLUTE "${TAVRIX_TEST_WAYLAND_DISPLAY}")
    message(FATAL_ERROR "TAVRIX_TEST_WAYLAND_DISPLAY must be the absolute path of a Wayland socket")
endif()

function(tavrix_add_qtest)
    cmake_parse_arguments(T "GUI" "NAME;TIMEOUT;WRAPPER" "SOURCES;LIBS;LABELS" ${ARGN})
    list(GET T_SOURCES 0 main_source)
    if(NOT T_NAME MATCHES "^test_[a-z0-9_]+$" OR NOT main_source MATCHES "^tst_[a-z0-9_]+\\.cpp$")
        message(FATAL_ERROR "test suite ${T_NAME} (${main_source}): suites are named test_<subject> "
                            "and start with their tst_<subject>.cpp")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test Qt5::Core ${T_LIBS})
    tavrix_test_runtime_folder(${T_NAME} runtime)
    set(asan detect_leaks=1)
    if(T_WRAPPER)
        add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
        string(APPEND asan ":verify_asan_link_order=0")
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    set(env "XDG_RUNTIME_DIR=${runtime}" "ASAN_OPTIONS=${asan}" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(TAVRIX_TSAN)
        # Qt, GLib and the other system libraries are not built with the
        # thread sanitizer, so it neither checks their accesses nor sees the
        # locking inside them (Qt's mutexes are futexes, not pthread calls):
        # only accesses in our code are judged, and cmake/tsan.supp names the
        # few that Qt's hidden locking orders. Reports go to files of their
        # own, so those of an emulator or tavrixctl started by a suite (whose
        # stderr the suite keeps to itself) are not lost; scripts/test-tsan
        # lists them. A report makes the process exit with 66 as well. With a
        # log path the runtime drops LD_PRELOAD from the environment the
        # program sees, which umockdev-wrapper's suites check: they report on
        # stderr.
        set(tsan "ignore_noninstrumented_modules=1:second_deadlock_stack=1")
        string(APPEND tsan ":suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
        if(NOT T_WRAPPER)
            string(APPEND tsan ":log_path=${CMAKE_BINARY_DIR}/tsan-reports/${T_NAME}")
        endif()
        list(APPEND env "TSAN_OPTIONS=${tsan}")
    endif()
    # Suites find the emulator program through TAVRIX_EMULATOR.
    list(APPEND env "TAVRIX_EMULATOR=$<TARGET_FILE:tavrix-token-emulator>")
    add_dependencies(${T_NAME} tavrix-token-emulator)
    if(T_GUI)
        # The platform plugins (offscreen, Wayland) leave objects of their own
        # behind at exit; full stacks let the suppressions match only
        # allocations made by the plugins.
        list(FILTER env EXCLUDE REGEX "^ASAN_OPTIONS=")
        # No session bus either: notices of a window without a tray go to a
        # desktop's notification service where one runs, and a suite must
        # not hand them to the developer's desktop. A suite that wants a bus
        # starts a private one.
        list(APPEND env "DBUS_SESSION_BUS_ADDRESS=unix:path=${runtime}/no-session-bus")
        list(APPEND env "QT_QPA_PLATFORM=${TAVRIX_TEST_QPA_PLATFORM}" "ASAN_OPTIONS=${asan}:fast_unwind_on_malloc=0"
             "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/gui-lsan.supp")
        if(TAVRIX_TEST_QPA_PLATFORM STREQUAL "wayland")
            list(APPEND env "WAYLAND_DISPLAY=${TAVRIX_TEST_WAYLAND_DISPLAY}")
        endif()
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}" LABELS "${T_LABELS}")
endfunction()
