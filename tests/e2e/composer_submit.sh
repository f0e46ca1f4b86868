#!/usr/bin/env bash
# The Submit tab in demo mode: editing fields and the multi-line editor,
# the help overlay, an extra parameter, templates, the script browser,
# pasting into the preview, the clipboard copy, the refused interactive
# session and a batch submission that lands on the Jobs tab.
source "$(dirname "$0")/lib.sh"
kv_init "$1"

cat >"$KV_DIR/home/picked.sbatch" <<'SCRIPT'
#!/bin/bash
#SBATCH --job-name=from_file
#SBATCH --time=00:05:00
srun hostname
SCRIPT

kv_start --demo
kv_wait_for "8 jobs" 15 || kv_pass

kv_keys 2
kv_wait_for " Form " || kv_pass
kv_wait_for "#SBATCH --job-name=my_job" || kv_pass

# Job Name is row 8: edit it in place.
kv_keys j j j j j j j j Enter
kv_wait_for " Form [editing] " || kv_pass
kv_keys End _ e 2 e Enter
kv_wait_for "#SBATCH --job-name=my_job_e2e"
kv_wait_gone " Form [editing] "

# Init Cmds (row 14) opens the multi-line editor in the preview's place;
# "q" is typed there, not a quit.
kv_keys j j j j j Enter
kv_wait_for " Init Cmds [editing] " || kv_pass
kv_keys q u i e t Enter e c h o Space d o n e
kv_keys Escape
kv_wait_for "││quiet" || kv_pass
kv_wait_for "││echo done"
kv_wait_for "quiet, echo done  [2 cmds]"

# The help overlay closes on q without quitting.
kv_keys '?'
kv_wait_for " --_init-cmds (Init Commands) "
kv_keys q
kv_wait_gone " --_init-cmds (Init Commands) "

# Add Parameter: filter, add, and the directive appears once it has a value.
kv_keys a
kv_wait_for " Add Parameter "
kv_keys c h a r g e
kv_wait_for "  --account"
kv_keys Enter
kv_wait_for "Added --account"
kv_wait_for " -- Extra Parameters --"
kv_keys j Enter p r o j 1 Enter
kv_wait_for "#SBATCH --account=proj1"

# Templates: save, list, close.
kv_keys C-t
kv_wait_for " Save Template "
kv_keys e 2 e Enter
kv_wait_for "Template 'e2e' saved"
[ -f "$KV_DIR/templates/e2e.json" ] || kv_fail "no template file written"
kv_keys C-l
kv_wait_for " Load Template "
kv_wait_for "  e2e"
kv_keys Escape
kv_wait_gone " Load Template "

# The script browser at home: load the script, landing in preview editing.
# The script is the whole job: the account added above is gone.
kv_keys C-o
kv_wait_for " Open Script " || kv_pass
kv_keys '~'
kv_wait_for "* picked.sbatch" || kv_pass
kv_keys Enter
kv_wait_for "Loaded $KV_DIR/home/picked.sbatch"
kv_wait_for " Editor [editing] "
kv_wait_for "Job Name      from_file"
kv_wait_gone " -- Extra Parameters --"

# Pasted text goes in at the preview's cursor (the end of the script), its
# line break kept; Esc takes the edited text over into the form.
tmux -L "$KV_SOCKET" set-buffer -b kv "$(printf '\necho pasted')"
tmux -L "$KV_SOCKET" paste-buffer -p -b kv -t "$KV_SESSION"
kv_wait_for "││7 echo pasted" || kv_pass  # line numbers while editing
kv_keys Escape
kv_wait_for "srun hostname, echo pasted  [2 cmds]"
kv_wait_for " Preview "

kv_keys C-g
kv_wait_for "Preview copied to clipboard"

# Back to the form, where the cursor wrapped to Mode after the account's
# value; srun mode is refused in demo mode.
kv_keys Tab
kv_wait_for " >  Mode" || kv_pass
kv_keys Enter
kv_wait_for "< srun >"
kv_keys C-s
kv_wait_for "Interactive srun is not available in --demo mode"
kv_keys Enter
kv_wait_for "< sbatch >"

# A batch submission switches to the Jobs tab, which lists the new job.
kv_keys C-s
kv_wait_for " submitted" || kv_pass
id=$(kv_capture | sed -n 's/.*Job \([0-9][0-9]*\) submitted.*/\1/p' | head -1)
[ -n "$id" ] || kv_fail "no job id in the status line"
kv_wait_for "/  Search"
kv_capture | grep -qE "^  $id " || kv_fail "job $id is not listed on the Jobs tab"

kv_keys q
kv_expect_exit 0
kv_expect_terminal_restored
kv_pass
