# Sourced by tests/wine/run-test and the tests that drive the display from
# outside Wine. Every test draws on the session's one display (DISPLAY);
# CTest's resource allocation (tools/with-wine.sh's spec,
# --resource-spec-file) keeps the window tests from running beside each
# other. A window test run without the spec (ctest by hand without the
# option) waits for the display's lock instead.
if [ -n "${ZEQ_TEST_HOLDS_DISPLAY:-}" ] && [ -z "${CTEST_RESOURCE_GROUP_COUNT:-}" ] &&
    [ -n "${ZEQ_WINE_SESSION:-}" ]; then
    exec 9>>"$ZEQ_WINE_SESSION/display.lock"
    flock 9
fi
