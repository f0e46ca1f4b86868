# The hand-off to an interactive srun: the terminal is given back while the
# child runs (normal screen, cooked mode), Ctrl-C reaches the child and not
# kelvane, and the full-screen display comes back afterwards.
source "$(dirname "$0")/lib.sh"
kv_init "$1"
bin="$(kv_bin_dir hostname)"
KV_PATH="$bin"
# A stand-in srun: reports its arguments and the terminal mode, then waits.
cat >"$bin/srun" <<'SH'
#!/bin/sh
echo "stand-in srun $*"
/bin/stty -a | /bin/grep -o ' icanon' 
exec /bin/sleep 30
SH
chmod +x "$bin/srun"

kv_start
kv_wait_for "unknown" 15
kv_keys 2
kv_wait_for "Add Param"
kv_keys Enter        # the Mode field: batch -> srun
kv_wait_for "--pty"
kv_keys C-s
kv_wait_for "stand-in srun --pty"
kv_wait_for "Starting interactive session: srun --pty"
kv_wait_for "(waiting for allocation — exit the shell to return to kelvane)"
kv_wait_for " icanon"
[ "$(kv_format '#{alternate_on}')" = "0" ] || kv_fail "still on the alternate screen during the session"
[ "$(kv_format '#{mouse_any_flag}')" = "0" ] || kv_fail "mouse reporting left on during the session"
# Ctrl-C ends the child; kelvane, which ignores SIGINT meanwhile, takes the screen back.
kv_keys C-c
kv_wait_for "Add Param"
[ "$(kv_format '#{alternate_on}')" = "1" ] || kv_fail "the alternate screen was not taken back"
[ "$(kv_format '#{mouse_any_flag}')" = "1" ] || kv_fail "mouse reporting was not turned back on"
kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored

# Without any srun on the PATH the screen comes back as well.
rm -f "$bin/srun"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null
kv_start
kv_wait_for "unknown" 15
kv_keys 2 Enter C-s
kv_wait_for "Add Param"
sleep 0.5
[ "$(kv_format '#{alternate_on}')" = "1" ] || kv_fail "the alternate screen was not taken back after a failed start"
kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
# A session that fails keeps its own last lines on screen until a key
# (written to standard output: the program's standard error, which srun
# shares, goes to a file here).
cat >"$bin/srun" <<'SH'
#!/bin/sh
echo "srun: error: Invalid --signal specification"
exit 1
SH
chmod +x "$bin/srun"
tmux -L "$KV_SOCKET" kill-server 2>/dev/null
kv_start
kv_wait_for "unknown" 15
kv_keys 2 Enter C-s
kv_wait_for "press any key to return to kelvane"
sleep 0.5
kv_capture | grep -q "Invalid --signal specification" || kv_fail "srun's last lines were not left readable"
[ "$(kv_format '#{alternate_on}')" = "0" ] || kv_fail "the screen was taken back before a key"
kv_keys x
kv_wait_for "Add Param"
[ "$(kv_format '#{alternate_on}')" = "1" ] || kv_fail "the alternate screen was not taken back after the key"
kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
kv_pass
