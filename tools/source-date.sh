#!/bin/sh
# Runs a release build step with SOURCE_DATE_EPOCH set: the environment's
# when it has one, else the time given (the commit's, which configure
# reads; empty when the source is no git checkout: the step then takes the
# build machine's clock).
#   tools/source-date.sh SECONDS COMMAND [ARG...]
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ -n "$1" ]; then
    SOURCE_DATE_EPOCH=$1
    export SOURCE_DATE_EPOCH
fi
shift
exec "$@"
