#!/bin/sh
# Started by WebKitWebDriver in place of the app: runs it and records its
# exit code, so the tests can check how the app ended.
"$VESKOS_APP" "$@"
code=$?
[ -n "$VESKOS_EXIT_FILE" ] && echo "$code" > "$VESKOS_EXIT_FILE"
exit "$code"
