# The maker's platform components a release carries in place of our
# stand-ins from platform/: ZeqP2SP.dll (P2SP engine), ZeqNetBase.dll
# (network library) and vistels.dll (UI engine).
#   -DZEQ_PLATFORM_BINARIES_DIR=<folder>   (release configuration only)
# Each of the three files the folder holds is carried instead of the
# stand-in, as it is (the maker's files come signed by the maker: they are
# neither stripped nor signed here); the others stay our stand-ins. Every
# file taken must be a PE32 image for i386, checked here.
#   zeq_carried_binary(<file name> <stand-in target> <source var> <depends var>)
# gives the file a cabinet or a resource takes and the target to build first
# (empty for the maker's file).
include_guard(GLOBAL)

set(ZEQ_PLATFORM_BINARIES_DIR "" CACHE PATH
  "Release only: folder of the maker's ZeqP2SP.dll, ZeqNetBase.dll, vistels.dll, carried instead of the stand-ins")
set(ZEQ_PLATFORM_BINARY_NAMES ZeqP2SP.dll ZeqNetBase.dll vistels.dll)
set(ZEQ_PLATFORM_BINARIES_STAGE ${PROJECT_BINARY_DIR}/platform-binaries)

# Fails unless <file> is a PE32 (not PE32+) image whose machine is i386.
function(zeq_require_pe32_i386 file)
  set(what "ZEQ_PLATFORM_BINARIES_DIR: ${file} is not a PE32 image for i386")
  file(SIZE "${file}" size)
  if(size LESS 64)
    message(FATAL_ERROR "${what} (${size} bytes, shorter than a DOS header)")
  endif()
  file(READ "${file}" dos LIMIT 64 HEX)
  string(SUBSTRING "${dos}" 0 4 mz)
  if(NOT mz STREQUAL "4d5a")
    message(FATAL_ERROR "${what} (no MZ header)")
  endif()
  # e_lfanew: the little-endian offset of the NT headers, at 0x3C.
  foreach(i 0 1 2 3)
    math(EXPR at "120 + ${i} * 2")
    string(SUBSTRING "${dos}" ${at} 2 b${i})
  endforeach()
  math(EXPR lfanew "0x${b3}${b2}${b1}${b0}")
  math(EXPR end "${lfanew} + 26")
  if(end GREATER size)
    message(FATAL_ERROR "${what} (its NT headers would lie beyond the end)")
  endif()
  # Signature (4 bytes), the file header's Machine (2), and the optional
  # header's Magic 20 bytes further on.
  file(READ "${file}" nt OFFSET ${lfanew} LIMIT 26 HEX)
  string(SUBSTRING "${nt}" 0 8 signature)
  string(SUBSTRING "${nt}" 8 4 machine)
  string(SUBSTRING "${nt}" 48 4 magic)
  if(NOT signature STREQUAL "50450000")
    message(FATAL_ERROR "${what} (no PE signature)")
  elseif(NOT machine STREQUAL "4c01")
    message(FATAL_ERROR "${what} (machine 0x${machine}, bytes in file order; i386 is 4c01)")
  elseif(NOT magic STREQUAL "0b01")
    message(FATAL_ERROR "${what} (optional header magic ${magic} in file order; PE32 is 0b01)")
  endif()
endfunction()

set(_taken "")
set(_standins "")
if(ZEQ_PLATFORM_BINARIES_DIR)
  if(NOT ZEQ_CONFIG STREQUAL "release")
    message(FATAL_ERROR "ZEQ_PLATFORM_BINARIES_DIR is for the release configuration: the tests run against the stand-ins")
  endif()
  if(NOT IS_DIRECTORY "${ZEQ_PLATFORM_BINARIES_DIR}")
    message(FATAL_ERROR "ZEQ_PLATFORM_BINARIES_DIR: ${ZEQ_PLATFORM_BINARIES_DIR} is not a folder")
  endif()
endif()
foreach(name IN LISTS ZEQ_PLATFORM_BINARY_NAMES)
  set(src "${ZEQ_PLATFORM_BINARIES_DIR}/${name}")
  if(ZEQ_PLATFORM_BINARIES_DIR AND EXISTS "${src}")
    zeq_require_pe32_i386("${src}")
    # A copy inside the build: resource scripts find it by name alone, and
    # nothing else of the folder can be picked up beside it.
    configure_file("${src}" "${ZEQ_PLATFORM_BINARIES_STAGE}/${name}" COPYONLY)
    set(ZEQ_PLATFORM_BINARY_${name} "${ZEQ_PLATFORM_BINARIES_STAGE}/${name}")
    list(APPEND _taken ${name})
  else()
    set(ZEQ_PLATFORM_BINARY_${name} "")
    list(APPEND _standins ${name})
  endif()
endforeach()
if(ZEQ_CONFIG STREQUAL "release")
  if(_taken)
    string(REPLACE ";" ", " _list "${_taken}")
    message(STATUS "The release carries the maker's ${_list} from ${ZEQ_PLATFORM_BINARIES_DIR}")
  endif()
  if(_standins)
    string(REPLACE ";" ", " _list "${_standins}")
    message(STATUS "The release carries our stand-ins of ${_list} from platform/; "
                   "-DZEQ_PLATFORM_BINARIES_DIR=<folder> carries the maker's instead")
  endif()
endif()

function(zeq_carried_binary name standin src_var depends_var)
  if(ZEQ_PLATFORM_BINARY_${name})
    set(${src_var} "${ZEQ_PLATFORM_BINARY_${name}}" PARENT_SCOPE)
    set(${depends_var} "" PARENT_SCOPE)
  else()
    set(${src_var} "$<TARGET_FILE:${standin}>" PARENT_SCOPE)
    set(${depends_var} ${standin} PARENT_SCOPE)
  endif()
endfunction()
