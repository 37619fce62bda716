# What both guests' cases share, for busybox's sh and Debian's dash alike: the clock, polling, a
# flat-keyed file's values, and ending a process. Each guest's cases source it from its root.

# Hundredths of a second since boot.
now_cs() {
  read -r up _ < /proc/uptime
  echo "${up%.*}${up#*.}"
}

# Polls until the command holds, up to $1 tenths of a second; says whether it did. Every wait
# of the cases is meant to end by its command holding: a case takes its measures after its
# waits, so one that ran out would pass unseen, only slower. Each that runs out is named on the
# console and counted, and the last case gives the count.
waits_run_out=0
wait_for() {
  tries=$1
  shift
  until "$@"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      waits_run_out=$((waits_run_out + 1))
      echo "wait ran out: $*"
      return 1
    fi
    usleep 100000 2>/dev/null || sleep 0.1
  done
}

field() {  # field FILE KEY: the value after KEY in a flat-keyed file
  sed -n "s/^$2 //p" "$1"
}

flag() {  # 1 when the two words are equal, else 0
  [ "$1" = "$2" ] && echo 1 || echo 0
}

# Sets $child to the first child of process $1; says whether it has one. The kernel ends the
# list of children with a space and no newline, so read fails on it even when it read a child,
# and the file's size is always 0: only what was read tells.
child_of() {
  child=""
  read -r child _ < "/proc/$1/task/$1/children" 2>/dev/null
  [ -n "$child" ]
}

# Sets $load to the load that the node loader $1 started: its child, once that runs as its own
# user rather than as root.
load_of() {
  child_of "$1" && load=$child &&
    ! grep -q '^Uid:[[:space:]]*0[[:space:]]' "/proc/$load/status" 2>/dev/null
}

gone() {
  ! kill -0 "$1" 2>/dev/null
}

# Sends SIGTERM and waits; sets $status and $term_ms, the time until the process had ended.
terminate() {
  sent=$(now_cs)
  kill -TERM "$1"
  wait_for 50 gone "$1"
  term_ms=$((($(now_cs) - sent) * 10))
  wait "$1"
  status=$?
}
