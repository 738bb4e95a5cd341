# Run at build time (cmake -P) to write a binary's version resource with the
# identity of the source it is built from:
#   the build number, the fourth part of the file version: RUVPOS_BUILD_NUMBER
#     when given, else the number of commits up to HEAD (0 in a shallow clone
#     or outside git, where that count is not the project's);
#   the commit, with ", modified" when tracked files differ from it.
# The file is rewritten only when its text changes, so a build without a new
# commit relinks nothing.
#
# Expects: SOURCE_DIR, TEMPLATE, OUTPUT, PROJECT_NAME, PROJECT_VERSION,
# RUVPOS_BUILD_NUMBER, RUVPOS_COMPANY_NAME, RUVPOS_LEGAL_COPYRIGHT,
# ruvpos_name, ruvpos_file_name, ruvpos_file_type, ruvpos_description.

function(git out)
  execute_process(COMMAND git -C ${SOURCE_DIR} ${ARGN} OUTPUT_VARIABLE text
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

git(ruvpos_commit rev-parse HEAD)
if(ruvpos_commit)
  git(changes status --porcelain --untracked-files=no)
  if(changes)
    string(APPEND ruvpos_commit ", modified")
  endif()
else()
  set(ruvpos_commit unknown)
endif()

if(NOT RUVPOS_BUILD_NUMBER STREQUAL "")
  set(build_number ${RUVPOS_BUILD_NUMBER})
else()
  git(shallow rev-parse --is-shallow-repository)
  set(build_number 0)
  if(shallow STREQUAL "false")
    git(build_number rev-list --count HEAD)
  endif()
endif()

string(REPLACE "." ";" version_parts "${PROJECT_VERSION}")
list(APPEND version_parts 0 0 0)
list(SUBLIST version_parts 0 3 version_parts)
list(APPEND version_parts ${build_number})
list(JOIN version_parts "," ruvpos_version_comma)
list(JOIN version_parts "." ruvpos_version)

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
