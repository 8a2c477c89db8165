# The build time and date the About box shows, written to one generated header
# that changes only with the source: the date of the last commit, or
# SOURCE_DATE_EPOCH when the environment sets it (as reproducible builds do).
# A configure of an unchanged tree leaves the header as it is, so nothing is
# rebuilt for it.
#
# Included: tavrix_write_build_time(<source dir> <header>).
# As a script: cmake -DSOURCE_DIR=<dir> -DOUTPUT=<header> -P TavrixBuildTime.cmake

set(_tavrix_build_time_template "${CMAKE_CURRENT_LIST_DIR}/tavrix_build_time.h.in")

function(tavrix_write_build_time source_dir output)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(origin "SOURCE_DATE_EPOCH")
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C "${source_dir}" log -1 --format=%ct
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
                set(epoch "")
            endif()
            set(origin "the last commit")
        endif()
    endif()
    if(epoch STREQUAL "")
        # No history (a source archive): the newest top-level build file.
        file(TIMESTAMP "${source_dir}/CMakeLists.txt" epoch "%s" UTC)
        set(origin "the top-level CMakeLists.txt")
    endif()

    # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP TAVRIX_BUILD_TIME "%H:%M" UTC)
    string(TIMESTAMP TAVRIX_BUILD_DATE "%d.%m.%Y" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(TAVRIX_BUILD_EPOCH "${epoch}")
    configure_file("${_tavrix_build_time_template}" "${output}" @ONLY)
    message(STATUS "Build time ${TAVRIX_BUILD_DATE} ${TAVRIX_BUILD_TIME} UTC (from ${origin})")

    # A new commit configures again on the next build, so the date follows it.
    if(NOT CMAKE_SCRIPT_MODE_FILE AND GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C "${source_dir}" rev-parse --absolute-git-dir
                        OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
        if(rc EQUAL 0 AND EXISTS "${git_dir}/logs/HEAD")
            set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
        endif()
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tavrix_write_build_time("${SOURCE_DIR}" "${OUTPUT}")
endif()
