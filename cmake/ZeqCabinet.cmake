# zeq_cabinet(<target> OUTPUT <file.cab> [MSZIP | LZX]
#             ENTRIES <src> <stored-name> [<src> <stored-name> ...]
#             [DEPENDS <targets...>])
# Adds the custom target <target> that writes OUTPUT with tools/make_cab.py,
# rebuilt whenever a source changes. <src> may be a generator expression
# such as $<TARGET_FILE:x>; a target named that way must also be listed in
# DEPENDS so it is built first. Stored names may use "/" for folders.
# Without MSZIP or LZX the files are stored as they are.
# In the release the files' times are SOURCE_DATE_EPOCH's (cmake/ZeqReproducible.cmake).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZEQ_MAKE_CAB ${PROJECT_SOURCE_DIR}/tools/make_cab.py)

function(zeq_cabinet target)
  cmake_parse_arguments(A "MSZIP;LZX" "OUTPUT" "ENTRIES;DEPENDS" ${ARGN})
  if(NOT A_OUTPUT)
    message(FATAL_ERROR "zeq_cabinet(${target}): OUTPUT is required")
  endif()
  list(LENGTH A_ENTRIES n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "zeq_cabinet(${target}): ENTRIES takes pairs of <src> <stored-name>")
  endif()
  if(NOT IS_ABSOLUTE "${A_OUTPUT}")
    set(A_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT})
  endif()

  set(args "")
  set(sources "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET A_ENTRIES ${i} src)
    list(GET A_ENTRIES ${j} name)
    # Plain relative sources are taken from the calling folder.
    if(NOT src MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${src}")
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    list(APPEND args "${src}=${name}")
    list(APPEND sources "${src}")
  endforeach()
  if(A_MSZIP AND A_LZX)
    message(FATAL_ERROR "zeq_cabinet(${target}): MSZIP or LZX, not both")
  endif()
  set(mode "")
  if(A_MSZIP)
    set(mode --mszip)
  elseif(A_LZX)
    set(mode --lzx)
  endif()

  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${ZEQ_WITH_SOURCE_DATE} ${Python3_EXECUTABLE} ${ZEQ_MAKE_CAB} ${mode} ${A_OUTPUT} ${args}
    DEPENDS ${ZEQ_MAKE_CAB} ${sources} ${A_DEPENDS} ${ZEQ_SOURCE_DATE_STAMP}
    COMMENT "Writing cabinet ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
endfunction()
