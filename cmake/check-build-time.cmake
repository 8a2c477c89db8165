# cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P check-build-time.cmake
# The About box's build time comes from the source, never from the clock.
include(${CMAKE_CURRENT_LIST_DIR}/TavrixBuildTime.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(header ${WORK_DIR}/tavrix_build_time.h)

function(expect_header time date)
    file(READ ${header} text)
    foreach(line "#define TAVRIX_BUILD_TIME \"${time}\"" "#define TAVRIX_BUILD_DATE \"${date}\"")
        string(FIND "${text}" "${line}" at)
        if(at LESS 0)
            message(FATAL_ERROR "${header} lacks '${line}':\n${text}")
        endif()
    endforeach()
endfunction()

# SOURCE_DATE_EPOCH wins and is read as UTC: one day, one hour, one minute
# and one second after 1970-01-01.
set(ENV{SOURCE_DATE_EPOCH} 90061)
tavrix_write_build_time(${SOURCE_DIR} ${header})
expect_header("01:01" "02.01.1970")

# Writing the same value again leaves the file alone, so nothing that
# includes it is rebuilt.
execute_process(COMMAND touch -d "2001-01-01 00:00:00 UTC" ${header})
file(TIMESTAMP ${header} before "%s" UTC)
tavrix_write_build_time(${SOURCE_DIR} ${header})
file(TIMESTAMP ${header} after "%s" UTC)
if(NOT before STREQUAL after)
    message(FATAL_ERROR "an unchanged value rewrote ${header}")
endif()

# Without it, a checkout takes the date of its last commit.
unset(ENV{SOURCE_DATE_EPOCH})
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        tavrix_write_build_time(${SOURCE_DIR} ${header})
        file(READ ${header} text)
        string(FIND "${text}" "#define TAVRIX_BUILD_EPOCH ${epoch}\n" at)
        if(at LESS 0)
            message(FATAL_ERROR "the header does not hold the last commit's time ${epoch}:\n${text}")
        endif()
    endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
