#!/bin/sh
# Started by WebKitWebDriver in place of the app: runs it, records its process
# id (so a test can end an app the driver failed to close) and its exit code
# (so the tests can check how the app ended).
"$VESKOS_APP" "$@" &
pid=$!
[ -n "$VESKOS_PID_FILE" ] && echo "$pid" > "$VESKOS_PID_FILE"
wait "$pid"
code=$?
[ -n "$VESKOS_EXIT_FILE" ] && echo "$code" > "$VESKOS_EXIT_FILE"
exit "$code"
