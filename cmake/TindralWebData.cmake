# The page files the editor serves, compiled into the module as resource data: the page from
# web/ and JUCE's two page-side scripts straight from the JUCE tree. Every page file must be in
# web/: a missing one stops the configuration, so a build can never ship without its page or
# with a stand-in. Resource names follow the file names (index_html, tuningpanel_js, ...).
file(GLOB_RECURSE tindral_web_present CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/web/*")

set(tindral_juce_page_scripts "${TINDRAL_JUCE_DIR}/modules/juce_gui_extra/native/javascript")

function(tindral_page_file out_var relative_path)
    set(page_file "${CMAKE_CURRENT_SOURCE_DIR}/web/${relative_path}")
    if(NOT EXISTS "${page_file}" OR IS_DIRECTORY "${page_file}")
        message(FATAL_ERROR "Tindral: the page file web/${relative_path} is missing; the editor cannot be built without it")
    endif()
    set(${out_var} "${page_file}" PARENT_SCOPE)
endfunction()

# The served index.html is assembled at build time from its markup, style sheet and script.
tindral_page_file(tindral_page_markup page/index.html)
tindral_page_file(tindral_page_style page/style.css)
tindral_page_file(tindral_page_script page/script.js)
set(tindral_index_html "${CMAKE_CURRENT_BINARY_DIR}/web/index.html")
add_custom_command(
    OUTPUT "${tindral_index_html}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/web"
    COMMAND "${CMAKE_COMMAND}" -DPAGE_MARKUP=${tindral_page_markup} -DPAGE_STYLE=${tindral_page_style}
            -DPAGE_SCRIPT=${tindral_page_script} -DPAGE_OUTPUT=${tindral_index_html}
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/AssemblePage.cmake"
    DEPENDS "${tindral_page_markup}" "${tindral_page_style}" "${tindral_page_script}"
            "${CMAKE_CURRENT_SOURCE_DIR}/cmake/AssemblePage.cmake"
    COMMENT "Assembling the page's index.html"
    VERBATIM)
tindral_page_file(tindral_snail_png img/snail.png)
tindral_page_file(tindral_tuning_panel_css css/tuning-panel.css)

# The page's own script modules: every file in web/js/, served as /js/<file name>. The page needs
# the knob and the tuning panel; the panel's modules come with it.
tindral_page_file(tindral_knob_js js/knob.js)
tindral_page_file(tindral_tuning_panel_js js/tuning-panel.js)
file(GLOB tindral_page_scripts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/web/js/*.js")
list(SORT tindral_page_scripts)
set(tindral_page_script_names "")
foreach(script IN LISTS tindral_page_scripts)
    get_filename_component(script_name "${script}" NAME)
    # The served file is found by its file name among all embedded ones, which JUCE's two
    # scripts share.
    if(script_name STREQUAL "index.js" OR script_name STREQUAL "check_native_interop.js")
        message(FATAL_ERROR "Tindral: web/js/${script_name} has the name of one of JUCE's page scripts; rename it")
    endif()
    string(APPEND tindral_page_script_names " X (\"${script_name}\")")
endforeach()

# The page's serif face (EB Garamond, SIL Open Font Licence: web/fonts/OFL.txt), so the page
# looks the same where no Garamond is installed.
set(tindral_page_fonts
    "${CMAKE_CURRENT_SOURCE_DIR}/web/fonts/EBGaramond12-Regular.otf"
    "${CMAKE_CURRENT_SOURCE_DIR}/web/fonts/EBGaramond12-Italic.otf"
    "${CMAKE_CURRENT_SOURCE_DIR}/web/fonts/EBGaramond12-Bold.otf")

juce_add_binary_data(tindral_web_data
    NAMESPACE TindralWebData
    HEADER_NAME TindralWebData.h
    SOURCES
        "${tindral_index_html}"
        "${tindral_juce_page_scripts}/index.js"
        "${tindral_juce_page_scripts}/check_native_interop.js"
        "${tindral_snail_png}"
        ${tindral_page_scripts}
        "${tindral_tuning_panel_css}"
        ${tindral_page_fonts})
# Hidden symbols: the module exports only its VST3 entry points, never the page's resources.
set_target_properties(tindral_web_data PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# Where each embedded file came from, for the tests that compare what is served with the files.
set(tindral_web_sources_header "${CMAKE_CURRENT_BINARY_DIR}/tindral_web_sources/TindralWebSources.h")
file(CONFIGURE OUTPUT "${tindral_web_sources_header}" CONTENT
"#pragma once
#define TINDRAL_EMBEDDED_INDEX_HTML \"${tindral_index_html}\"
#define TINDRAL_EMBEDDED_INDEX_JS \"${tindral_juce_page_scripts}/index.js\"
#define TINDRAL_EMBEDDED_CHECK_NATIVE_INTEROP_JS \"${tindral_juce_page_scripts}/check_native_interop.js\"
#define TINDRAL_EMBEDDED_SNAIL_PNG \"${tindral_snail_png}\"
#define TINDRAL_EMBEDDED_PAGE_SCRIPTS_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/web/js\"
#define TINDRAL_EMBEDDED_TUNING_PANEL_CSS \"${tindral_tuning_panel_css}\"
#define TINDRAL_EMBEDDED_FONT_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/web/fonts\"
")
target_include_directories(tindral_web_data INTERFACE "${CMAKE_CURRENT_BINARY_DIR}/tindral_web_sources")

# The file names of the page's own scripts, for the resource provider: TINDRAL_PAGE_SCRIPTS (X)
# expands X ("knob.js") and so on, one per file in web/js/.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/tindral_web_data_list/TindralPageScripts.h" CONTENT
"#pragma once
#define TINDRAL_PAGE_SCRIPTS(X)${tindral_page_script_names}
")
target_include_directories(tindral_web_data INTERFACE "${CMAKE_CURRENT_BINARY_DIR}/tindral_web_data_list")
