# Sourced by the scripts that build. build_jobs prints how many compilers may run at once: the
# cores, but no more than the memory available can hold, since one unity unit of the largest test
# programs peaks at about 4.0 GiB (the model tests' under clang 19, the test build's compiler; 3.7 GiB
# under GCC 12). Only four fifths of what is available are counted, so that the build leaves room
# for the rest of the machine. KESTOVAR_BUILD_JOBS sets the number outright.
build_jobs() {
  if [ -n "${KESTOVAR_BUILD_JOBS:-}" ]; then
    echo "$KESTOVAR_BUILD_JOBS"
    return
  fi
  local cores available_kib per_job_kib by_memory
  cores=$(nproc)
  available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  per_job_kib=$((4200 * 1024))
  by_memory=$((available_kib * 4 / 5 / per_job_kib))
  ((by_memory >= 1)) || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}
