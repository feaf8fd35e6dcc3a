#!/bin/sh
# The real binary on a real X server (run under xvfb-run) with a private gnome-keyring and its own prompter, against
# the fake web service: the user signs in; the keyring daemon is started again without its password, as a desktop
# with automatic or fingerprint login leaves it; the next start offers the keyring's unlock prompt; dismissed, the
# window says the keyring holds the sign-in back and the account button offers to unlock it; the keyring unlocked
# from outside (another program's prompt), the app is signed in within the run with the same pair, no new sign-in.
# Pictures go to OUTDIR when one is given.
#   keyring-locked-start-scenario.sh APP SCREEN_GRAB [OUTDIR]
# Every step waits for what it needs on screen, on the bus or in the output, never for a fixed time.
set -u
app="$1"; grab="$2"; outdir="${3:-}"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
[ -n "$outdir" ] && mkdir -p "$outdir"

scenario=keyring-locked-start
. "$here/window-scenario-helpers.sh"
. "$here/keyring-scenario-helpers.sh"

# 1. Signed in through the sign-in sheet, the pair in the unlocked keyring.
sign_in_and_end

# 2. The desktop starts the keyring without its password: the start offers the unlock prompt; dismissed, the window
#    says the sign-in is held back and the account control offers to unlock it.
relock_keyring
start
wait_for '[ -n "$(prompt)" ]' 30 || fail "the start offered no unlock prompt"
picture keyring-prompt.png
dismiss_prompt
wait_for 'printed | grep -q "鑰匙圈沒有解鎖，登入資料仍在鑰匙圈中"' 30 || fail "the dismissed prompt was not told"
printed | grep -q "Keychain 無 token" && fail "the start took the locked keyring for no sign-in"
sleep 0.5
picture keyring-held-back.png
xdotool mousemove --sync $account_after_notice click 1
sleep 0.5
picture keyring-held-back-menu.png
xdotool key Escape

# 3. Unlocked from outside (another program's prompt): signed in within the run with the same pair.
secret-tool search --unlock service com.kestrand.Orvex.auth account current >/dev/null 2>&1 &
other=$!
wait_for '[ -n "$(prompt)" ]' 30 || fail "the other program's unlock prompt did not come"
unlock_prompt
wait_for '! kill -0 $other 2>/dev/null' 30 || fail "the keyring did not unlock"
wait_for 'printed | grep -q "鑰匙圈已解鎖：繼續上次的登入" || ! alive' 90
alive || { wait "$pid"; fail "the app ended (status $?) while the keyring was unlocked"; }
printed | grep -q "鑰匙圈已解鎖：繼續上次的登入" || fail "the app did not pick the sign-in up once unlocked"
wait_for 'printed | grep -q "/me 拉取完成"' 30 || fail "the picked-up sign-in did not load the profile"
picture keyring-signed-in.png
[ "$(issued)" = 1 ] || fail "a new sign-in was made: the service issued $(issued) pairs"
alive || fail "the app died"
terminate
echo "scenario ran; pictures in ${outdir:-(none)}"
