# Assembles the served index.html from the page's separate sources: the markup (PAGE_MARKUP), whose
# two marker lines take the style sheet (PAGE_STYLE) and the script (PAGE_SCRIPT) verbatim.
#   cmake -DPAGE_MARKUP=... -DPAGE_STYLE=... -DPAGE_SCRIPT=... -DPAGE_OUTPUT=... -P AssemblePage.cmake
foreach(input PAGE_MARKUP PAGE_STYLE PAGE_SCRIPT PAGE_OUTPUT)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "AssemblePage: ${input} is not set")
    endif()
endforeach()

file(READ "${PAGE_MARKUP}" page)
file(READ "${PAGE_STYLE}" style)
file(READ "${PAGE_SCRIPT}" script)

function(take_part marker part)
    string(FIND "${page}" "${marker}" first)
    string(FIND "${page}" "${marker}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "AssemblePage: ${PAGE_MARKUP} must hold the line '${marker}' exactly once")
    endif()
    string(REPLACE "${marker}\n" "${part}" page "${page}")
    set(page "${page}" PARENT_SCOPE)
endfunction()

take_part("/*@style.css@*/" "${style}")
take_part("//@script.js@" "${script}")

# Written beside the target and renamed over it, so a reader never sees half a page.
file(WRITE "${PAGE_OUTPUT}.partial" "${page}")
file(RENAME "${PAGE_OUTPUT}.partial" "${PAGE_OUTPUT}")
