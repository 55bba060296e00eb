# qel_deliverable(<target> <SHARED|MODULE|EXECUTABLE> FILE <file name>
#                 [VERSION a.b.c.d] [DESCRIPTION text] [PRODUCT name]
#                 [COPYRIGHT text] [SIGNER name] [STRINGS <strings file>] SOURCES ...)
#
# One target per deliverable: the output file carries the deliverable's own
# name ("Pardow.DLL", "Stavro.SYS", ...), shared objects hide every symbol but
# their documented entry points (the static libraries linked in, such as the
# platform, included), and each binary embeds its file-version record (read
# back by plat::read_file_version: versions, names, the product version as
# text and the copyright notice) and, with STRINGS, its numbered strings
# (read back by plat::load_string): one "<id> <text>" a line, the text as it
# stands up to the line's end, where the two characters \n stand for a line
# break (no semicolons; blank lines and lines starting with # are skipped). After the link, qel-sign signs the file
# with the maker's test certificate (platform/signing/test-material), or with
# the one SIGNER names ("foreign" for the tests' other company).
function(qel_deliverable target kind)
  cmake_parse_arguments(ARG "" "FILE;VERSION;DESCRIPTION;PRODUCT;COPYRIGHT;SIGNER;STRINGS" "SOURCES" ${ARGN})
  if(NOT ARG_SIGNER)
    set(ARG_SIGNER "maker")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION "1.0.0.0")
  endif()
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${ARG_FILE}")
  endif()
  if(NOT ARG_PRODUCT)
    set(ARG_PRODUCT "Tramond-CL_RZ6")
  endif()
  if(NOT ARG_COPYRIGHT)
    set(ARG_COPYRIGHT "Copyright (C) Habrix")
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(GET parts 0 QEL_V0)
  list(GET parts 1 QEL_V1)
  list(GET parts 2 QEL_V2)
  list(GET parts 3 QEL_V3)
  set(QEL_FILE "${ARG_FILE}")
  set(QEL_DESCRIPTION "${ARG_DESCRIPTION}")
  set(QEL_PRODUCT "${ARG_PRODUCT}")
  set(QEL_COPYRIGHT "${ARG_COPYRIGHT}")
  set(version_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_record.cpp.in ${version_source} @ONLY)
  if(ARG_STRINGS)
    set(strings_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.cpp)
    qel_string_table_source(${ARG_STRINGS} ${strings_source})
    list(APPEND version_source ${strings_source})
  endif()

  if(kind STREQUAL "EXECUTABLE")
    add_executable(${target} ${ARG_SOURCES} ${version_source})
  else()
    add_library(${target} ${kind} ${ARG_SOURCES} ${version_source})
    set_target_properties(${target} PROPERTIES
      PREFIX "" SUFFIX ""
      CXX_VISIBILITY_PRESET hidden
      C_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    # In the fuzzers' build a module takes the sanitizers' runtime and the
    # coverage counters from the program that loads it.
    if(NOT QEL_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_FILE}" QEL_DELIVERABLE ON)
  set(material ${CMAKE_SOURCE_DIR}/platform/signing/test-material)
  add_dependencies(${target} qel-sign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND qel-sign $<TARGET_FILE:${target}> ${material}/${ARG_SIGNER}.pem ${material}/${ARG_SIGNER}.key
    VERBATIM)
endfunction()

# qel_string_table_source(<strings file> <generated source>): the source that
# puts the file's strings into the ".qelstr" section.
function(qel_string_table_source strings_file source)
  get_filename_component(strings_file ${strings_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${strings_file})
  file(STRINGS ${strings_file} lines ENCODING UTF-8)
  file(RELATIVE_PATH QEL_STRINGS_FILE ${CMAKE_SOURCE_DIR} ${strings_file})
  set(QEL_STRING_SOURCES "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]+(.*)$")
      message(FATAL_ERROR "${strings_file}: not \"<id> <text>\": ${line}")
    endif()
    set(id ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    # \n in the file is a line break in the string.
    string(REPLACE "\\\\n" "\\n" text "${text}")
    string(APPEND QEL_STRING_SOURCES "    {${id}, \"${text}\"},\n")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/string_table.cpp.in ${source} @ONLY)
endfunction()

# qel_test(<name> [TIMEOUT seconds] SOURCES ... LIBS ...): a GoogleTest
# program registered with CTest; each of its tests ends as failed after
# TIMEOUT seconds (300 unless named).
function(qel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES QEL_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
