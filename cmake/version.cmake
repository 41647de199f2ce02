# The version a build calls itself (ORVEX_VERSION_TEXT): the project's version for a release;
# while CHANGELOG.md has an [Unreleased] section, the next minor version marked "-dev", with the
# commit where git knows it ("1.1.0-dev+g1a2b3c4"), so that a development build never passes
# for the release it follows. Numbers that Windows or the loader need (the version resource's
# FILEVERSION, the SONAME) stay the project's. The text reaches C++ through
# orvex-io-version-text.h in the build tree.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md orvex_changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(orvex_changelog MATCHES "\n## \\[Unreleased\\]")
  math(EXPR orvex_next_minor "${PROJECT_VERSION_MINOR} + 1")
  set(ORVEX_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${orvex_next_minor}.0-dev")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --short=10 HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      RESULT_VARIABLE git_result
      OUTPUT_VARIABLE git_commit
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(git_result EQUAL 0 AND git_commit MATCHES "^[0-9a-f]+$")
      string(APPEND ORVEX_VERSION_TEXT "+g${git_commit}")
      # A new commit configures again, so the text follows HEAD.
      execute_process(
        COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE git_branch
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
      foreach(ref HEAD ${git_branch})
        execute_process(
          COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${ref}
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE git_path
          OUTPUT_STRIP_TRAILING_WHITESPACE
          ERROR_QUIET)
        if(EXISTS "${git_path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_path}")
        endif()
      endforeach()
    endif()
  endif()
else()
  set(ORVEX_VERSION_TEXT ${PROJECT_VERSION})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvex-io-version-text.h.in
               ${PROJECT_BINARY_DIR}/generated/orvex-io-version-text.h @ONLY)
set(ORVEX_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated)
message(STATUS "ORVEX-IO ${ORVEX_VERSION_TEXT}")
