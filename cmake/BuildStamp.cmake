# The source revision and the build date that the version text and the manual pages show. Both
# come from the commit that is checked out, so that every build of one commit, in any folder and
# at any time, says the same: ZEB_GIT_COMMIT is its short hash and ZEB_BUILD_DATE its commit date
# (SOURCE_DATE_EPOCH instead, when it is set). The build configures itself again when the
# checked-out commit moves. Without git the date is the time of configuration.
set(ZEB_GIT_COMMIT "" CACHE STRING "Source revision written into the version text (default: git)")

function(_zeb_git out)
  execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

_zeb_git(_zeb_head rev-parse --short HEAD)
if(ZEB_GIT_COMMIT STREQUAL "")
  set(ZEB_REVISION "${_zeb_head}")
else()
  set(ZEB_REVISION "${ZEB_GIT_COMMIT}")
endif()

# HEAD, its reflog and the branch it names (a loose file, or packed-refs) change when a commit is
# made or another one checked out.
if(NOT _zeb_head STREQUAL "")
  _zeb_git(_zeb_branch symbolic-ref -q HEAD)
  set(_zeb_moves "")
  foreach(name HEAD logs/HEAD packed-refs ${_zeb_branch})
    _zeb_git(_zeb_path rev-parse --git-path ${name})
    get_filename_component(_zeb_path "${_zeb_path}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    # A missing file would make every build configure again.
    if(EXISTS "${_zeb_path}")
      list(APPEND _zeb_moves "${_zeb_path}")
    endif()
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zeb_moves})
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment by itself.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds: '$ENV{SOURCE_DATE_EPOCH}'")
  endif()
  string(TIMESTAMP ZEB_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
else()
  _zeb_git(_zeb_epoch log -1 --format=%ct HEAD)
  set(ENV{SOURCE_DATE_EPOCH} "${_zeb_epoch}")  # empty without git: the time of configuration
  string(TIMESTAMP ZEB_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
