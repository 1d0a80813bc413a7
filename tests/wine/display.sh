# Sourced by tests/wine/run-test and the tests that drive the display from
# outside Wine. A test given the display by CTest's resource allocation
# (tools/with-wine.sh's spec, --resource-spec-file) finds it in
# CTEST_RESOURCE_GROUP_0_DISPLAY ("id:NN,slots:1"); the others draw on
# the session's DISPLAY, the same one. A window test run without the spec
# (ctest by hand without the option) waits for the display's lock
# instead, so that two never run beside each other.
if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAY:-}" ]; then
    zeq_display="${CTEST_RESOURCE_GROUP_0_DISPLAY#id:}"
    export DISPLAY=":${zeq_display%%,*}"
    unset zeq_display
elif [ -n "${ZEQ_TEST_HOLDS_DISPLAY:-}" ] && [ -z "${CTEST_RESOURCE_GROUP_COUNT:-}" ] &&
    [ -n "${ZEQ_WINE_SESSION:-}" ]; then
    exec 9>>"$ZEQ_WINE_SESSION/display.lock"
    flock 9
fi
