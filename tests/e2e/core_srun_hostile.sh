# An interactive session whose arguments hold terminal commands: a template
# whose partition sets the window title (OSC 0) and writes the clipboard
# (OSC 52). What kelvane prints before the session starts is on the user's
# own screen, outside any frame: the pane title and tmux's paste buffers
# must stay untouched, and the cursor is shown while the session runs.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
bin="$(kv_bin_dir hostname)"
KV_PATH="$bin"
# A stand-in srun that says it ran (without echoing its arguments), records
# whether the cursor was shown, and exits at once.
cat >"$bin/srun" <<SH
#!/bin/sh
echo "stand-in srun ran"
/bin/sleep 0.5
tmux -L "$KV_SOCKET" display-message -p -t "$KV_SESSION" '#{cursor_flag}' >"$KV_DIR/cursor" 2>&1
SH
chmod +x "$bin/srun"
ln -sf "$(command -v tmux)" "$bin/tmux"

title=$'\e]0;PWNED-TITLE\a'
clip=$'\e]52;c;UFdORUQtQ0xJUA==\a'
clear=$'\e[2J'
printf '{"mode": "srun", "name": "", "partition": "%s"}\n' \
    "$(printf '%s' "x${title}${clip}${clear}y" | sed 's/\x1b/\\u001b/g; s/\x07/\\u0007/g')" \
    >"$KV_DIR/templates/hostile.json"

kv_start
tmux -L "$KV_SOCKET" set-option -g set-clipboard on
tmux -L "$KV_SOCKET" select-pane -t "$KV_SESSION" -T "kelvane-e2e"
kv_wait_for "unknown" 15
kv_keys 2
kv_wait_for "Add Param"
kv_keys C-l
kv_wait_for " Load Template "
kv_wait_for "hostile"
kv_keys Enter
kv_wait_for "< srun >"
kv_keys C-s
deadline=$((SECONDS + 15))
while [ ! -s "$KV_DIR/cursor" ] && [ "$SECONDS" -le "$deadline" ]; do sleep 0.1; done
[ -s "$KV_DIR/cursor" ] || kv_fail "the stand-in srun never ran"
kv_wait_for "Add Param"  # the full screen is back

[ "$(kv_format '#{pane_title}')" = "kelvane-e2e" ] || kv_fail "the pane title changed to '$(kv_format '#{pane_title}')'"
buffers="$(tmux -L "$KV_SOCKET" list-buffers 2>/dev/null)"
[ -z "$buffers" ] || kv_fail "a paste buffer was written: $buffers"
[ "$(cat "$KV_DIR/cursor" 2>/dev/null)" = "1" ] || kv_fail "the cursor was hidden during the session"
kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
kv_pass
