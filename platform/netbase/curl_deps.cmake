# The static libcurl that tools/build-deps.sh builds (tools/setup.sh runs
# it), for the folders that compile against its headers or link it.
# ZEQ_CURL_* come from deps.cmake (cmake/ZeqDeps.cmake finds it).
include(${PROJECT_SOURCE_DIR}/cmake/ZeqDeps.cmake)
