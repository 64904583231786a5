/*
 * Pins the calling thread by building a CPU set that holds just its current CPU; pid 0 means the
 * caller.
 */
#include "tfsdk/serve/platform/cpu_affinity.h"

#include <sched.h>

namespace tfsdk::serve::platform {

bool StayOnThisCpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace tfsdk::serve::platform
