# The panel's chart library (uPlot, pinned by tools/panel/package-lock.json) for `orvex panel`.
# Found in tools/panel/node_modules when scripts/install-deps.sh put it there; otherwise, with
# npm on the machine, installed from the lock file into the build tree at configure time. Where
# neither works the tool is built without the panel, and one configure message says so, so that
# a plain clone builds with CMake alone. Sets ORVEX_UPLOT_DIST (uPlot's dist folder) when the
# panel is built.
set(ORVEX_UPLOT_DIST "")
if(WIN32 OR NOT ORVEX_PANEL)
  return()
endif()
set(panel_source ${PROJECT_SOURCE_DIR}/tools/panel)
set(uplot_files uplot/dist/uPlot.iife.min.js uplot/dist/uPlot.min.css)

function(orvex_uplot_in dir out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT EXISTS ${dir}/.installed-lock.json)
    return()
  endif()
  file(SHA256 ${dir}/.installed-lock.json installed)
  file(SHA256 ${panel_source}/package-lock.json pinned)
  if(NOT installed STREQUAL pinned)
    return()
  endif()
  foreach(f ${uplot_files})
    if(NOT EXISTS ${dir}/${f})
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

set(reason "")
orvex_uplot_in(${panel_source}/node_modules in_source)
if(in_source)
  set(ORVEX_UPLOT_DIST ${panel_source}/node_modules/uplot/dist)
else()
  set(npm_dir ${PROJECT_BINARY_DIR}/panel-npm)
  orvex_uplot_in(${npm_dir}/node_modules in_build)
  if(NOT in_build)
    find_program(ORVEX_NPM npm NO_CMAKE_SYSTEM_PATH)
    if(ORVEX_NPM)
      message(STATUS "Installing the panel's chart library with npm ci (tools/panel/package-lock.json)")
      file(MAKE_DIRECTORY ${npm_dir})
      file(COPY_FILE ${panel_source}/package.json ${npm_dir}/package.json)
      file(COPY_FILE ${panel_source}/package-lock.json ${npm_dir}/package-lock.json)
      execute_process(
        COMMAND ${ORVEX_NPM} ci --no-audit --no-fund --loglevel=error
        WORKING_DIRECTORY ${npm_dir}
        RESULT_VARIABLE npm_result
        OUTPUT_VARIABLE npm_output
        ERROR_VARIABLE npm_output
        TIMEOUT 300)
      if(npm_result EQUAL 0)
        file(COPY_FILE ${panel_source}/package-lock.json ${npm_dir}/node_modules/.installed-lock.json)
        orvex_uplot_in(${npm_dir}/node_modules in_build)
      endif()
      if(NOT in_build)
        string(STRIP "${npm_output}" npm_output)
        string(REGEX REPLACE "\n.*" "" npm_output "${npm_output}")
        set(reason "npm ci failed: ${npm_output}")
      endif()
    else()
      set(reason "npm is not installed")
    endif()
  endif()
  if(in_build)
    set(ORVEX_UPLOT_DIST ${npm_dir}/node_modules/uplot/dist)
  endif()
endif()
if(NOT ORVEX_UPLOT_DIST)
  message(WARNING "orvex is built without its panel: its chart library (npm package uplot) is "
                  "missing from tools/panel/node_modules and ${reason}. Install it with "
                  "scripts/install-deps.sh, or configure with -DORVEX_PANEL=OFF to build "
                  "without the panel on purpose.")
endif()
