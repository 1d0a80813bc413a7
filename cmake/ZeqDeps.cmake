# The libraries tools/build-deps.sh builds from Debian's sources (tools/setup.sh
# runs it): libcurl, jsoncpp and the winpthreads thread runtime, all for XP.
# Sets ZEQ_CURL_*, ZEQ_JSONCPP_* and ZEQ_WINPTHREADS_* (see deps.cmake).
include_guard(GLOBAL)

if(DEFINED ENV{ZEQ_DEPS_CACHE})
  set(_zeq_deps_root "$ENV{ZEQ_DEPS_CACHE}")
else()
  set(_zeq_deps_root "$ENV{HOME}/.cache/zeq-deps")
endif()
set(ZEQ_DEPS_DIR "${_zeq_deps_root}/${ZEQ_ARCH}" CACHE PATH "folder of deps.cmake from tools/build-deps.sh")
if(NOT EXISTS "${ZEQ_DEPS_DIR}/deps.cmake")
  message(FATAL_ERROR "${ZEQ_DEPS_DIR}/deps.cmake is missing: run tools/setup.sh (or tools/build-deps.sh ${ZEQ_ARCH})")
endif()
include(${ZEQ_DEPS_DIR}/deps.cmake)
if(NOT ZEQ_WINPTHREADS_LIBRARY_DIR OR NOT EXISTS "${ZEQ_WINPTHREADS_LIBRARY_DIR}/libpthread.a")
  message(FATAL_ERROR "${ZEQ_DEPS_DIR} has no winpthreads built for XP: run tools/build-deps.sh ${ZEQ_ARCH}")
endif()

# The toolchain's libpthread.a is built for Vista and later (its timed waits
# call GetTickCount64, which XP lacks). Every program and library links the
# cache's copy instead: a -L folder is searched before the toolchain's own.
add_link_options(-L${ZEQ_WINPTHREADS_LIBRARY_DIR})
