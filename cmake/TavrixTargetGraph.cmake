# tavrix_write_target_graph(<file>)
#
# Writes, for every target of the project, its folder, its source files and
# the targets it links, so that check-target-graph.cmake can compare what the
# code includes with what the target graph says it uses. Call it once, after
# every folder is added.

function(_tavrix_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        _tavrix_collect_targets(${child} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavrix_write_target_graph file)
    _tavrix_collect_targets(${CMAKE_SOURCE_DIR} targets)
    set(text "set(TAVRIX_TARGETS ${targets})\n")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        get_target_property(links ${target} LINK_LIBRARIES)
        get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
        set(paths "")
        if(sources)
            foreach(source IN LISTS sources)
                if(source MATCHES "\\$<")
                    continue()
                endif()
                get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
                list(APPEND paths ${path})
            endforeach()
        endif()
        foreach(var IN ITEMS links interface)
            if(NOT ${var})
                set(${var} "")
            endif()
            # Only what the build links matters here; a private dependency a
            # static library passes on as $<LINK_ONLY:…> gives no headers.
            list(FILTER ${var} EXCLUDE REGEX "^\\$<LINK_ONLY:")
            list(TRANSFORM ${var} REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1")
        endforeach()
        string(APPEND text "set(T_${target}_TYPE ${type})\n"
                           "set(T_${target}_DIR \"${dir}\")\n"
                           "set(T_${target}_SOURCES \"${paths}\")\n"
                           "set(T_${target}_LINKS \"${links}\")\n"
                           "set(T_${target}_INTERFACE \"${interface}\")\n")
    endforeach()
    file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()
