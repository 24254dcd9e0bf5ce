cmake_minimum_required(VERSION 3.22)
# Lists the functions and data the module's shared object exports and fails on any that is not
# a VST3 entry point (or the entry the editor's web-view helper program calls after loading the
# module). Run with -DNM=<nm> -DBUNDLE=<Tindral.vst3>.
file(GLOB shared_objects "${BUNDLE}/Contents/*-linux/*.so")
if(NOT shared_objects)
    message(FATAL_ERROR "no shared object in ${BUNDLE}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only ${shared_objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${shared_objects}")
endif()

set(allowed GetPluginFactory ModuleEntry ModuleExit juce_gtkWebkitMain _init _fini)
string(REPLACE "\n" ";" lines "${symbols}")
set(unexpected "")
foreach(line IN LISTS lines)
    # "<address> <type> <name>": functions and data (T, D, B, R, V, W, u ...) of the module.
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
        set(name "${CMAKE_MATCH_2}")
        if(NOT name IN_LIST allowed)
            list(APPEND unexpected "${name}")
        endif()
    endif()
endforeach()

if(unexpected)
    list(LENGTH unexpected count)
    list(SUBLIST unexpected 0 20 shown)
    message(FATAL_ERROR "${count} symbols exported beside the entry points, among them: ${shown}")
endif()
message(STATUS "only the entry points are exported")
