# cmake -DFILE=<binary> -P ZeqPrintSize.cmake: prints the size a release
# binary ends with (after stripping and signing).
file(SIZE "${FILE}" _size)
get_filename_component(_name "${FILE}" NAME)
math(EXPR _kib "(${_size} + 512) / 1024")
message(STATUS "Release binary ${_name}: ${_size} bytes (${_kib} KiB)")
