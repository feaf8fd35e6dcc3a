#!/bin/sh
# The real binary started on a fresh profile with sixteen damaged bytes (a raw NUL, then an escaped backslash) as the
# route list, the place list or an interrupted save's sibling: it must come up, stay up and quit cleanly, with the
# file set aside unchanged and one warning about it in the day's log file, which mirrors the log panel.
#   damaged-data-files.sh APP
set -u
damaged() { printf '[{"name":"\000\\\\"}]'; }

case "${1:-}" in
prepare)
    folder="$2/data/com.kestrand.Orvex"
    mkdir -p "$folder" && chmod 700 "$folder" && damaged >"$folder/$DAMAGED_FILE"
    exit $?
    ;;
check)
    folder="$2/data/com.kestrand.Orvex"
    [ ! -e "$folder/$DAMAGED_FILE" ] || { echo "$DAMAGED_FILE was left in place"; exit 1; }
    aside=$(ls "$folder/$DAMAGED_FILE".corrupt-* 2>/dev/null)
    [ "$(echo "$aside" | grep -c .)" -eq 1 ] || { echo "$DAMAGED_FILE not set aside once: $aside"; exit 1; }
    damaged | cmp -s - "$aside" || { echo "$aside does not hold the damaged bytes"; exit 1; }
    told=$(cat "$folder"/logs/Orvex-*.log | grep -c "\[WARN\] .*已保留為 $(basename "$aside")")
    [ "$told" -eq 1 ] || { echo "told $told times in the log:"; cat "$folder"/logs/Orvex-*.log; exit 1; }
    exit 0
    ;;
esac

app="$1"
[ "$(damaged | wc -c)" -eq 16 ] || { echo "the damaged file is not sixteen bytes"; exit 1; }
for name in routes.json locations.json routes.json.new; do
    echo "damaged $name:"
    DAMAGED_FILE=$name ORVEX_SMOKE_HOOK="$0" "$(dirname "$0")/app-smoke.sh" "$app" || exit 1
done
