# The helpers of the desktop scenarios that drive the real binary on a real X server, sourced by each scenario after
# it set: scenario (the name of its failure picture), grab (the screen grabber), outdir (pictures, may be empty), tmp
# (its temporary folder, the app's output in $tmp/out.log), and, once the app runs, pid and first_line.

# A failure leaves a picture of the screen as it was beside the others.
fail() {
  echo "FAIL: $*"
  shot="$outdir/$scenario-failure.png"
  [ -n "$outdir" ] && "$grab" "$shot" 2>/dev/null && echo "screen: $shot"
  echo "--- app output:"; cat "$tmp/out.log" 2>/dev/null; exit 1
}
# Until CONDITION holds, for at most SECONDS.
wait_for() {
  end=$(($(date +%s) + $2))
  until eval "$1"; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.1
  done
}
alive() { kill -0 "$pid" 2>/dev/null; }
# The app's windows on screen, tool tips left out: a tip is a window of the app too, and never taller than a few lines.
windows() {
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    [ "$HEIGHT" -gt 60 ] && echo "$w"
  done
}
count() { windows | wc -l; }
# A picture of the part X Y WIDTH HEIGHT of the screen, kept as NAME; whether that part now differs from it.
snap() { kept="$tmp/$1.png"; shift; "$grab" "$kept" "$@" 2>/dev/null; }
changed() { before="$tmp/$1.png"; shift; snap now "$@" && ! cmp -s "$before" "$tmp/now.png"; }
# The part as it stays once the app has drawn it (two pictures in a row alike), kept as NAME to compare with later.
settled() {
  snap "$@"
  wait_for "! changed $* || ! snap $*" 20 || fail "the window kept changing at $*"
}
picture() { [ -n "$outdir" ] && "$grab" "$outdir/$1"; }
# What the app printed since its latest start.
printed() { tail -n +"$((first_line + 1))" "$tmp/out.log"; }
