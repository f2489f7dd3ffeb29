#!/bin/sh
# Runs a windowed test on the X display it was given (scripts/test.sh gives
# every GL test one virtual display), or on a virtual display of its own when
# there is none, so that ctest alone still runs it.
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
