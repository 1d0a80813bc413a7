# The static libcurl that tools/build-deps.sh builds (tools/setup.sh runs
# it), for the folders that compile against its headers or link it.
# Sets ZEQ_CURL_* (see deps.cmake) in the including folder's scope.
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
